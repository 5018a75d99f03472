/*
 * Writes the window's class and icon as X properties and flushes them to the server.
 */
#include "window/host/window/window_identity.h"

#include "window/host/window/window_icon_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

void nameConsoleWindow(Display* display, Window window) {
    // XClassHint holds pointers to non-const char, so the constant is copied into a string that
    // lives through the call.
    std::string name = consoleWindowClass;
    XClassHint classHint;
    classHint.res_name = name.data();
    classHint.res_class = name.data();
    XSetClassHint(display, window, &classHint);

    // Format 32 properties travel as longs in Xlib, whatever their width.
    const std::vector<unsigned long> cardinals(std::begin(windowIconCardinals),
                                               std::end(windowIconCardinals));
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(cardinals.data()),
                    static_cast<int>(cardinals.size()));
    // Xlib buffers requests: without the flush the icon could wait until some later call sends it.
    XFlush(display);
}

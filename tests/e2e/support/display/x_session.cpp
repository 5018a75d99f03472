/*
 * Drives and observes one X display over a single Xlib connection. Queries such as title, geometry
 * and capture ask the server directly, while window creations and key presses arrive as events
 * that readEvents sorts into two maps just before a count is looked up. Synthetic input goes
 * through XTest, and XSync follows each request so the server has processed it before the method
 * returns. The other methods use the connection without testing it, so connected() has to be true
 * first.
 */
#include "x_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>

namespace e2e {

namespace {

// Windows come and go while the tests look at them (a box answered a moment
// ago); the errors that causes are expected and must not end the test run.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Scales one colour field of a pixel to 0..255, rounding to nearest. With mask 0xF800 the field
// has 5 bits and top is 31, so a field of 16 gives (16 * 255 + 15) / 31 = 132; an 8-bit field
// comes out unchanged.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        // An empty mask would make top 0 and the division below fail.
        return 0;
    }
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long top = (1ul << bits) - 1;
    return static_cast<std::uint32_t>((value * 255 + top / 2) / top);
}

} // namespace

XSession::XSession(const std::string& displayName) {
    // Xlib's default handler ends the process on a protocol error. The handler is process-wide, so
    // it covers other connections in the test process too.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(displayName.c_str());
    if (display_ != nullptr) {
        // On the root window this mask reports the creation of its direct children only. Windows
        // that already exist cause no event, so their creation count stays 0.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
}

void XSession::readEvents() const {
    // XNextEvent blocks on an empty queue, so XPending is asked before each read. Events of other
    // types are taken off the queue and dropped.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == CreateNotify) {
            // A new id starts from 0. When the server hands an id out again the count goes from 1
            // to 2, which tells the two windows apart.
            ++creations_[event.xcreatewindow.window];
        } else if (event.type == KeyPress) {
            ++keyPresses_[{event.xkey.window, event.xkey.keycode}];
        }
    }
}

WindowInstance XSession::instance(XWindow window) const {
    readEvents();
    auto found = creations_.find(window);
    return {window, found == creations_.end() ? 0u : found->second};
}

int XSession::windowsCreated() const {
    readEvents();
    int count = 0;
    for (const auto& [window, creations] : creations_) {
        // Creations are summed, not ids: one id used twice and another used once make 3.
        count += static_cast<int>(creations);
    }
    return count;
}

XSession::~XSession() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool XSession::hasExtension(const char* name) const {
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(display_, name, &opcode, &event, &error) != 0;
}

// A window without a name and one that is already gone both give an empty string.
std::string XSession::title(Window window) const {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
        text = name;
    }
    if (name != nullptr) {
        XFree(name);
    }
    return text;
}

// Walks the tree from the root with a stack instead of recursion. XQueryTree lists children from
// bottom to top and the last one is popped first, so among siblings the topmost window comes
// earlier in the result.
std::vector<Window>
XSession::windowsTitled(const std::function<bool(const std::string&)>& test) const {
    std::vector<Window> found;
    std::vector<Window> pending{DefaultRootWindow(display_)};
    while (!pending.empty()) {
        Window w = pending.back();
        pending.pop_back();
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // A window may vanish between being listed and being queried; the call then returns 0 and
        // the walk goes on with the rest.
        if (XQueryTree(display_, w, &root, &parent, &children, &count) != 0 && children) {
            pending.insert(pending.end(), children, children + count);
        }
        if (children != nullptr) {
            XFree(children);
        }
        char* name = nullptr;
        if (XFetchName(display_, w, &name) != 0 && name != nullptr && test(name)) {
            found.push_back(w);
        }
        if (name != nullptr) {
            XFree(name);
        }
    }
    return found;
}

std::optional<Window> XSession::findWindowTitled(const std::string& title) const {
    auto all = windowsTitled([&](const std::string& t) { return t == title; });
    if (all.empty()) {
        return std::nullopt;
    }
    // With several matches this is the first one the walk met, so the topmost among siblings.
    return all.front();
}

std::optional<Window> XSession::findWindowTitleStarting(const std::string& prefix) const {
    // Searching backwards from position 0 can match only at the start of the title. An empty
    // prefix accepts every window that has a name.
    auto all = windowsTitled([&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    if (all.empty()) {
        return std::nullopt;
    }
    return all.front();
}

bool XSession::exists(Window window) const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool XSession::isViewable(Window window) const {
    XWindowAttributes attributes;
    // The viewable state needs all ancestors mapped as well, so a mapped window inside an unmapped
    // parent gives false.
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::optional<WindowGeometry> XSession::geometry(Window window) const {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, so the window's own origin is
    // translated to root coordinates. The window can disappear between the two requests, which
    // also yields nothing.
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y,
                               &child)) {
        return std::nullopt;
    }
    return WindowGeometry{x, y, attributes.width, attributes.height};
}

Atom XSession::atom(const char* name) const {
    // False lets the server create an atom that no client has named yet.
    return XInternAtom(display_, name, False);
}

std::vector<unsigned long> XSession::property(Window window, const char* name, Atom type) const {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length is counted in 32-bit units, so at most 4 MiB are read. A property that is absent
    // or of another type leaves the list empty.
    if (XGetWindowProperty(display_, window, atom(name), 0, 1L << 20, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib delivers format 32 items as an array of long, even where long has 64 bits, so
        // reading them as 32-bit integers would split each item.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        items.assign(longs, longs + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

void XSession::focus(Window window) {
    // The server refuses the focus for a window that is not viewable, and the error is swallowed,
    // so callers wait for viewability first.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

Window XSession::focusedWindow() const {
    Window window = None;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
}

void XSession::key(unsigned int keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
}

// Modifiers go down in the order given and up in reverse, as on a real keyboard. The key events
// name no window: the server sends them to whichever one has the focus.
void XSession::tapKey(unsigned long keysym, std::initializer_list<unsigned long> modifiers) {
    std::vector<unsigned int> held;
    for (unsigned long m : modifiers) {
        held.push_back(XKeysymToKeycode(display_, m));
    }
    unsigned int code = XKeysymToKeycode(display_, keysym);
    for (unsigned int m : held) {
        key(m, true);
    }
    key(code, true);
    key(code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        key(*it, false);
    }
}

void XSession::type(const std::string& text) {
    for (char c : text) {
        // For printable ASCII the keysym equals the character code; the three control characters
        // need their own keysyms.
        KeySym keysym = static_cast<unsigned char>(c);
        if (c == '\n') {
            keysym = XK_Return;
        } else if (c == '\b') {
            keysym = XK_BackSpace;
        } else if (c == '\t') {
            keysym = XK_Tab;
        }
        KeyCode code = XKeysymToKeycode(display_, keysym);
        // Level 2 of the key (Shift) carries the upper-case letters and the
        // upper signs of the number and punctuation keys.
        bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym &&
                       XkbKeycodeToKeysym(display_, code, 0, 1) == keysym;
        if (shifted) {
            tapKey(keysym, {XK_Shift_L});
        } else {
            tapKey(keysym);
        }
    }
}

// Each press needs a matching release, or the key stays down in the server for whatever is typed
// next.
void XSession::holdKey(unsigned long keysym, bool down) {
    key(XKeysymToKeycode(display_, keysym), down);
}

void XSession::setKeyRepeat(unsigned delay, unsigned interval) {
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay, interval);
    XSync(display_, False);
}

void XSession::watchKeys(XWindow window) {
    // Event masks are kept per client, so the window's owner still gets its keys. The call
    // replaces this session's own mask on that window, so passing the root window would stop the
    // counting of creations.
    XSelectInput(display_, window, KeyPressMask);
    XSync(display_, False);
}

int XSession::keyPressesSeen(XWindow window, unsigned long keysym) const {
    readEvents();
    // Presses are stored by keycode, so 'a' and 'A' share one count whatever modifiers are held.
    // Presses made by the server's key repeat count too.
    auto found = keyPresses_.find({window, XKeysymToKeycode(display_, keysym)});
    return found == keyPresses_.end() ? 0 : found->second;
}

void XSession::pressEnter() {
    tapKey(XK_Return);
}

void XSession::pressPause() {
    tapKey(XK_Pause);
}

// Break is the Control level of the Pause key on the standard layouts, so
// Ctrl+Pause is how a person types it.
void XSession::pressCtrlBreak() {
    tapKey(XK_Pause, {XK_Control_L});
}

void XSession::pressAltEnter() {
    tapKey(XK_Return, {XK_Alt_L});
}

void XSession::moveMouse(int rootX, int rootY) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
    XSync(display_, False);
}

// The button events go to whatever window lies under the pointer, so a window covering the target
// gets the click instead.
void XSession::click(int rootX, int rootY) {
    moveMouse(rootX, rootY);
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    XSync(display_, False);
}

void XSession::requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. That client
    // decides what to do, so a return from here does not mean the window is closed.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

std::optional<Picture> XSession::capture(Window window, int width, int height) const {
    XWindowAttributes attributes;
    // XGetImage fails on a window that is not viewable, so that case ends here.
    if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A requested area that reaches beyond the window fails as well, as does a window that
    // vanished after the check above.
    if (image == nullptr) {
        return std::nullopt;
    }
    Picture picture{width, height,
                    std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
    Visual* visual = attributes.visual;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            // Going through the visual's masks gives 0xRRGGBB whatever the server's pixel layout
            // is.
            picture.pixels[static_cast<std::size_t>(y * width + x)] =
                channel(pixel, visual->red_mask) << 16 | channel(pixel, visual->green_mask) << 8 |
                channel(pixel, visual->blue_mask);
        }
    }
    XDestroyImage(image);
    return picture;
}

std::optional<Picture> XSession::capture(Window window) const {
    auto size = geometry(window);
    if (!size) {
        return std::nullopt;
    }
    return capture(window, size->width, size->height);
}

} // namespace e2e

#include "window/host/host_main.h"

#include "window/host/dialog/x11_message_box.h"
#include "window/host/display/display_loop.h"
#include "window/host/host_state.h"
#include "window/host/program_thread.h"
#include "window/host/start/program_folder.h"
#include "window/host/window/glut_console_window.h"
#include "window/host/window/window_identity.h"

#include <GL/glew.h>

#include <GL/freeglut.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "window/host/keys/x11_keyboard_state.h"
#include "window/host/window/x11_window_events.h"

#include <GL/glx.h> // after the X headers, whose KeyCode it must not see

namespace {

constexpr int programPathLimit = 65536;

// Typed file names are resolved where the program's kind says (see
// program_folder.h): a build-tree copy makes its own folder current; an
// installed one stays where it was started. A folder that cannot be made
// current leaves the starting folder as it is.
void enterProgramFolder() {
    if (typedNameFolder != NameFolder::programFolder) {
        return;
    }
    std::string path(programPathLimit, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || length >= static_cast<ssize_t>(path.size())) {
        return;
    }
    path.resize(static_cast<std::size_t>(length));
    const std::string folder = folderToEnter(path, typedNameFolder);
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
        // Ignored on purpose.
    }
}

// The window library takes the display from a -display option before the
// environment; every other connection of the program must use the same one.
void adoptDisplayOption(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0) {
            setenv("DISPLAY", argv[i + 1], 1);
            return;
        }
    }
}

// The picture is 640 by 400 pixels, redrawn a few times a second: a software
// renderer draws it on the window thread in a fraction of a millisecond.
// Its default of a drawing thread per processor would only take processors
// from the conversion, which keeps two threads busy. Set before any thread
// starts; a value the user set stays.
void drawOnTheWindowThreadOnly() {
    setenv("LP_NUM_THREADS", "0", 0);
}

// Without any display the window library would only print its own terse
// complaint; say what is missing.
void requireDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "plyswap: this program needs an X display to show its window, and none "
                     "could be opened (DISPLAY is %s%s%s).\n",
                     name ? "\"" : "", name ? name : "not set", name ? "\"" : "");
        std::exit(1);
    }
    XCloseDisplay(display);
}

[[noreturn]] void endOnWindowLibraryError(const char* format, va_list arguments) {
    std::fputs("plyswap: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    std::_Exit(1);
}

} // namespace

void hostMain(int argc, char** argv) {
    // Before any other Xlib call: the display loop and the message boxes use
    // connections of their own from other threads.
    XInitThreads();
    enterProgramFolder();
    adoptDisplayOption(argc, argv);
    drawOnTheWindowThreadOnly();
    requireDisplay();

    static X11MessageBox dialog;
    HostState& host = *new HostState(dialog);
    if (const auto keys = readStartKeys()) {
        recordStartKeys(host.keys, *keys);
    }
    host.keyQueue.reset();

    // Opened here, before any other thread runs: opening a connection reads
    // the authority file through Xlib state that is not safe to share with a
    // connection being opened at the same moment on another thread.
    // Never destroyed: the display loop polls it until the process ends.
    LockKeyPoller& poller = *new LockKeyPoller;
    poller.open();

    std::thread([&host] { runProgramThread(host); }).detach();
    std::thread([&host, &poller] {
        runDisplayLoop(host, {&LockKeyPoller::readFor, &poller});
    }).detach();

    // The window library ends the process with exit() when it cannot go on
    // (no GLX, a lost connection); that would run the static destructors
    // under the other threads' feet. End at once instead, with code 1.
    glutInitErrorFunc(&endOnWindowLibraryError);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 400);
    if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) {
        std::_Exit(1); // no window, no message, no clean-up
    }
    // The close request never reaches the library (see the event hook); if
    // the window is destroyed all the same, the process is not ended under
    // the program thread's feet but through the exit sequence.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutCreateWindow("Untitled");
    const GLenum loaded = glewInit();
    if (loaded != GLEW_OK) {
        dialog.showNotice("Alert", reinterpret_cast<const char*>(glewGetErrorString(loaded)));
    }
    nameConsoleWindow(glXGetCurrentDisplay(), glXGetCurrentDrawable());
    installWindowEventHook(glXGetCurrentDisplay(), {host.flags, host.keys});
    registerConsoleWindowCallbacks(host);
    glutMainLoop();
    // The loop only returns if the window library gives up; end as after a
    // close request.
    host.flags.closeRequested.store(true, std::memory_order_release);
    for (;;) {
        pause();
    }
}

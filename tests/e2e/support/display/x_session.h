// The tests' own connection to the X server: finding windows by title,
// typing and clicking with synthetic input events (XTest), reading a
// window's pixels, and closing a window as a window manager would.
#pragma once

#include "screen_reader.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Xlib's own header defines macros (None, Status...) that clash with the
// test framework, so this header names the X types by their plain values.
struct _XDisplay;

namespace e2e {

using XWindow = unsigned long; // an X window id
using XAtom = unsigned long;

// A window as one particular creation: the server hands the ids of closed
// connections out again, so a box shown after another may have its id.
struct WindowInstance {
    XWindow window = 0;
    unsigned creation = 0;
    bool operator==(const WindowInstance&) const = default;
};

struct WindowGeometry {
    int x = 0; // on the root window
    int y = 0;
    int width = 0;
    int height = 0;
};

class XSession {
public:
    explicit XSession(const std::string& displayName);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool connected() const { return display_ != nullptr; }
    _XDisplay* display() const { return display_; }

    bool hasExtension(const char* name) const;

    // Every window of the tree whose WM_NAME satisfies the test, viewable or
    // not; the server has no window manager, so the tree is searched.
    std::vector<XWindow> windowsTitled(const std::function<bool(const std::string&)>& test) const;
    std::optional<XWindow> findWindowTitled(const std::string& title) const;
    std::optional<XWindow> findWindowTitleStarting(const std::string& prefix) const;
    std::string title(XWindow window) const;
    // The window with the count of top-level creations of its id so far.
    WindowInstance instance(XWindow window) const;
    // How many top-level windows were created since this session began.
    int windowsCreated() const;
    bool exists(XWindow window) const;
    bool isViewable(XWindow window) const;
    std::optional<WindowGeometry> geometry(XWindow window) const;

    // 32-bit items of a window property (atoms, windows, cardinals).
    std::vector<unsigned long> property(XWindow window, const char* name, XAtom type) const;
    XAtom atom(const char* name) const;

    void focus(XWindow window);
    XWindow focusedWindow() const;

    // Types printable ASCII, with "\n" as Enter, "\b" as Backspace and "\t"
    // as Tab; Shift is held for the characters that need it.
    void type(const std::string& text);
    // One key press and release with the given modifier keys held.
    void tapKey(unsigned long keysym, std::initializer_list<unsigned long> modifiers = {});
    void pressEnter();
    // A key held down, or let go, on its own.
    void holdKey(unsigned long keysym, bool down);
    // Server-side key repeat after delay, then every interval (milliseconds).
    void setKeyRepeat(unsigned delay, unsigned interval);
    // Starts counting the key presses that reach another client's window.
    void watchKeys(XWindow window);
    int keyPressesSeen(XWindow window, unsigned long keysym) const;
    void pressPause();
    void pressCtrlBreak();
    void pressAltEnter();

    void moveMouse(int rootX, int rootY);
    void click(int rootX, int rootY);

    // A close request (WM_DELETE_WINDOW) as a window manager sends it.
    void requestClose(XWindow window);

    std::optional<Picture> capture(XWindow window, int width, int height) const;
    std::optional<Picture> capture(XWindow window) const;

private:
    void key(unsigned int keycode, bool down);
    // Counts the creations of top-level windows reported so far.
    void readEvents() const;

    _XDisplay* display_ = nullptr;
    mutable std::map<XWindow, unsigned> creations_;
    mutable std::map<std::pair<XWindow, unsigned>, int> keyPresses_;
};

} // namespace e2e

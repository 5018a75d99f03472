#include "window/host/dialog/x11_message_box.h"

#include "window/host/dialog/message_box_picture.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What a key does in a box. Y and N answer only a Yes/No box; Escape only
// dismisses an OK box, since a Yes/No box has no cancel of its own.
enum class KeyAction { none, yes, no, press, next, previous, dismiss };

struct KeyRule {
    KeySym key;
    KeyAction action;
};

constexpr KeyRule keyRules[] = {
    {XK_y, KeyAction::yes},
    {XK_Y, KeyAction::yes},
    {XK_n, KeyAction::no},
    {XK_N, KeyAction::no},
    {XK_Return, KeyAction::press},
    {XK_KP_Enter, KeyAction::press},
    {XK_space, KeyAction::press},
    {XK_KP_Space, KeyAction::press},
    {XK_Tab, KeyAction::next},
    {XK_ISO_Left_Tab, KeyAction::previous},
    {XK_Right, KeyAction::next},
    {XK_Down, KeyAction::next},
    {XK_KP_Right, KeyAction::next},
    {XK_KP_Down, KeyAction::next},
    {XK_Left, KeyAction::previous},
    {XK_Up, KeyAction::previous},
    {XK_KP_Left, KeyAction::previous},
    {XK_KP_Up, KeyAction::previous},
    {XK_Escape, KeyAction::dismiss},
};

KeyAction actionOf(KeySym key) {
    for (const auto& rule : keyRules) {
        if (rule.key == key) {
            return rule.action;
        }
    }
    return KeyAction::none;
}

constexpr int yesButton = 0;
constexpr int noButton = 1;
constexpr int closedByWindowManager = -1;

// The console window's title; the box is placed over it and made its
// transient when it can be found.
constexpr const char* consoleTitle = "Untitled";

// Xlib's error handler is one for the whole process, and its default ends the
// process. A box looks at windows that may vanish under it (another program's
// window, the console going away) and asks for focus that may be refused, so
// its errors are ignored; errors on any other connection go to the handler
// that was there before.
thread_local Display* boxDisplay = nullptr;
std::atomic<XErrorHandler> previousHandler{nullptr};
std::mutex handlerMutex;

int boxErrorHandler(Display* display, XErrorEvent* event) {
    if (display == boxDisplay) {
        return 0;
    }
    XErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
}

// Put in front again for every box: the window library may have installed
// its own handler since the last one.
void installErrorHandler() {
    std::lock_guard<std::mutex> lock(handlerMutex);
    XErrorHandler old = XSetErrorHandler(boxErrorHandler);
    if (old != boxErrorHandler) {
        previousHandler.store(old);
    }
}

struct Atoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmName;
    Atom utf8String;
    Atom netWmWindowType;
    Atom netWmWindowTypeDialog;
    Atom netWmState;
    Atom netWmStateModal;
    Atom netWmStateAbove;
    Atom netClientList;
    Atom netWmPid;
    Atom motifWmHints;
};

Atoms internAtoms(Display* d) {
    static constexpr std::array<const char*, 12> names = {
        "WM_PROTOCOLS",        "WM_DELETE_WINDOW",           "_NET_WM_NAME",  "UTF8_STRING",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE", "_NET_WM_STATE_MODAL",
        "_NET_WM_STATE_ABOVE", "_NET_CLIENT_LIST",           "_NET_WM_PID",   "_MOTIF_WM_HINTS",
    };
    std::array<Atom, names.size()> atoms{};
    XInternAtoms(d, const_cast<char**>(names.data()), static_cast<int>(names.size()), False,
                 atoms.data());
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],  atoms[5],
            atoms[6], atoms[7], atoms[8], atoms[9], atoms[10], atoms[11]};
}

// The 32-bit items of a window property, or none when it is missing.
std::vector<unsigned long> readItems(Display* d, Window w, Atom property, Atom type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &actualFormat, &count,
                           &after, &data) == Success &&
        data != nullptr && actualType == type && actualFormat == 32) {
        // Format-32 items come as longs on the client side.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        items.assign(longs, longs + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

bool hasConsoleTitle(Display* d, Window w) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        match = std::strcmp(name, consoleTitle) == 0;
    }
    if (name != nullptr) {
        XFree(name);
    }
    return match;
}

// The console window of this process: a window titled like it, taken from
// the window manager's client list when there is one, else from the whole
// window tree. A window that names another process as its owner is skipped.
Window findConsoleWindow(Display* d, const Atoms& atoms) {
    Window root = DefaultRootWindow(d);
    std::vector<unsigned long> candidates = readItems(d, root, atoms.netClientList, XA_WINDOW);
    if (candidates.empty()) {
        std::vector<Window> pending{root};
        while (!pending.empty()) {
            Window w = pending.back();
            pending.pop_back();
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(d, w, &rootReturn, &parent, &children, &count) != 0 && children) {
                pending.insert(pending.end(), children, children + count);
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (w != root) {
                candidates.push_back(w);
            }
        }
    }
    const auto ownPid = static_cast<unsigned long>(getpid());
    Window withoutPid = None;
    for (unsigned long c : candidates) {
        Window w = static_cast<Window>(c);
        if (!hasConsoleTitle(d, w)) {
            continue;
        }
        std::vector<unsigned long> pid = readItems(d, w, atoms.netWmPid, XA_CARDINAL);
        if (pid.empty()) {
            if (withoutPid == None) {
                withoutPid = w;
            }
        } else if (pid[0] == ownPid) {
            return w;
        }
    }
    return withoutPid;
}

struct Placement {
    int x;
    int y;
};

// Centred over the console window when it is known, else over the screen,
// and kept on the screen.
Placement placeBox(Display* d, Window console, int width, int height) {
    int screen = DefaultScreen(d);
    int screenWidth = DisplayWidth(d, screen);
    int screenHeight = DisplayHeight(d, screen);
    int centreX = screenWidth / 2;
    int centreY = screenHeight / 2;
    XWindowAttributes attributes;
    if (console != None && XGetWindowAttributes(d, console, &attributes) != 0) {
        int x = 0;
        int y = 0;
        Window child = None;
        if (XTranslateCoordinates(d, console, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
            centreX = x + attributes.width / 2;
            centreY = y + attributes.height / 2;
        }
    }
    int x = std::clamp(centreX - width / 2, 0, std::max(0, screenWidth - width));
    int y = std::clamp(centreY - height / 2, 0, std::max(0, screenHeight - height));
    return {x, y};
}

// Captions are bytes; the title bar wants UTF-8, so each byte is taken as a
// Latin-1 character (plain ASCII comes through unchanged).
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

void setAtomList(Display* d, Window w, Atom property, std::initializer_list<Atom> values) {
    std::vector<unsigned long> data(values.begin(), values.end());
    XChangeProperty(d, w, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
}

// The Motif window manager hints, which most managers still read: the
// functions the manager may offer on the window and the decorations it may
// draw. A message box is answered, not minimised or maximised, so it offers
// moving and closing only, under a title bar with its menu and close button;
// a Yes/No box offers moving alone, since only Yes and No answer it.
struct MotifHints {
    static constexpr unsigned long functionsGiven = 1UL << 0;
    static constexpr unsigned long decorationsGiven = 1UL << 1;
    static constexpr unsigned long functionMove = 1UL << 2;
    static constexpr unsigned long functionClose = 1UL << 5;
    static constexpr unsigned long decorBorder = 1UL << 1;
    static constexpr unsigned long decorTitle = 1UL << 3;
    static constexpr unsigned long decorMenu = 1UL << 4;

    unsigned long flags = functionsGiven | decorationsGiven;
    unsigned long functions = functionMove;
    unsigned long decorations = decorBorder | decorTitle | decorMenu;
    long inputMode = 0;
    unsigned long status = 0;
};

void describeWindow(Display* d, Window w, const Atoms& atoms, const std::string& caption,
                    Window console, Placement at, int width, int height, bool closable) {
    XStoreName(d, w, caption.c_str());
    std::string title = latin1ToUtf8(caption);
    XChangeProperty(d, w, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));

    std::string className = messageBoxClassName;
    XClassHint classHint;
    classHint.res_name = className.data();
    classHint.res_class = className.data();
    XSetClassHint(d, w, &classHint);

    // A fixed size at a chosen place: the box is not meant to be resized.
    XSizeHints* size = XAllocSizeHints();
    if (size != nullptr) {
        size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
        size->x = at.x;
        size->y = at.y;
        size->width = size->min_width = size->max_width = width;
        size->height = size->min_height = size->max_height = height;
        XSetWMNormalHints(d, w, size);
        XFree(size);
    }
    XWMHints* hints = XAllocWMHints();
    if (hints != nullptr) {
        hints->flags = InputHint | StateHint;
        hints->input = True;
        hints->initial_state = NormalState;
        XSetWMHints(d, w, hints);
        XFree(hints);
    }

    Atom protocols[] = {atoms.wmDeleteWindow};
    XSetWMProtocols(d, w, protocols, 1);
    setAtomList(d, w, atoms.netWmWindowType, {atoms.netWmWindowTypeDialog});
    MotifHints motif;
    if (closable) {
        motif.functions |= MotifHints::functionClose;
    }
    XChangeProperty(d, w, atoms.motifWmHints, atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&motif), 5);
    // Modal and above: the box stands for a system-modal one, which stays in
    // front of the console until it is answered.
    setAtomList(d, w, atoms.netWmState, {atoms.netWmStateModal, atoms.netWmStateAbove});
    if (console != None) {
        XSetTransientForHint(d, w, console);
    }
}

// One box on its own connection, from creation to answer.
class BoxWindow {
public:
    BoxWindow(Display* d, const std::string& caption, const std::string& text,
              std::vector<std::string> labels)
        : d_(d), atoms_(internAtoms(d)), layout_(layoutMessageBox(text, labels, caption)) {
        int screen = DefaultScreen(d);
        Window root = DefaultRootWindow(d);
        console_ = findConsoleWindow(d, atoms_);
        Placement at = placeBox(d, console_, layout_.width, layout_.height);
        allocateColours(screen);

        XSetWindowAttributes attributes{};
        attributes.background_pixel = pixels_[static_cast<int>(BoxColour::face)];
        attributes.border_pixel = pixels_[static_cast<int>(BoxColour::text)];
        attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                                ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        window_ =
            XCreateWindow(d, root, at.x, at.y, static_cast<unsigned>(layout_.width),
                          static_cast<unsigned>(layout_.height), 1, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
        // A Yes/No box's close button does nothing: a question is answered
        // by Yes or No alone. An OK box is closed by it as by OK.
        describeWindow(d, window_, atoms_, caption, console_, at, layout_.width, layout_.height,
                       !isYesNo());
        gc_ = XCreateGC(d, window_, 0, nullptr);
        image_ = XCreateImage(d, DefaultVisual(d, screen),
                              static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(layout_.width),
                              static_cast<unsigned>(layout_.height), 32, 0);
        if (image_ != nullptr) {
            image_->data =
                static_cast<char*>(std::malloc(static_cast<std::size_t>(image_->bytes_per_line) *
                                               static_cast<std::size_t>(layout_.height)));
        }
        int revert = 0;
        XGetInputFocus(d, &previousFocus_, &revert);
    }

    ~BoxWindow() {
        giveFocusBack();
        if (image_ != nullptr) {
            XDestroyImage(image_); // frees the pixel data as well
        }
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, window_);
        XSync(d_, False);
    }

    BoxWindow(const BoxWindow&) = delete;
    BoxWindow& operator=(const BoxWindow&) = delete;

    // The index of the chosen button, or closedByWindowManager.
    int run() {
        render();
        XMapRaised(d_, window_);
        for (;;) {
            XEvent event;
            XNextEvent(d_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.xany.window != window_) {
                continue;
            }
            switch (event.type) {
            case MapNotify:
                takeFocus();
                break;
            case Expose:
                if (event.xexpose.count == 0) {
                    show();
                    takeFocus();
                }
                break;
            case FocusOut:
                focusLost_ = true;
                break;
            case FocusIn:
                // Back after the keys went elsewhere: what is held now was
                // pressed there.
                if (focusLost_) {
                    XQueryKeymap(d_, heldBeforeFocus_.data());
                    focusLost_ = false;
                }
                break;
            case KeyRelease:
                heldBeforeFocus_[event.xkey.keycode / 8] &=
                    static_cast<char>(~(1 << (event.xkey.keycode % 8)));
                break;
            case KeyPress: {
                if (heldBeforeFocus_[event.xkey.keycode / 8] & (1 << (event.xkey.keycode % 8))) {
                    break; // the key repeats a press meant for the console
                }
                int answer = onKey(event.xkey);
                if (answer != noAnswer) {
                    return answer;
                }
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == Button1) {
                    int hit = buttonAt(layout_, event.xbutton.x, event.xbutton.y);
                    if (hit >= 0) {
                        pressed_ = hit;
                        focused_ = hit;
                        redraw();
                    }
                }
                break;
            case ButtonRelease:
                // A click counts when it is let go on the button it began on.
                if (event.xbutton.button == Button1 && pressed_ >= 0) {
                    int hit = buttonAt(layout_, event.xbutton.x, event.xbutton.y);
                    int was = pressed_;
                    pressed_ = -1;
                    if (hit == was) {
                        return was;
                    }
                    redraw();
                }
                break;
            case ClientMessage:
                // The protocol stays announced on a Yes/No box too: a manager
                // would otherwise end the whole program for the close button.
                if (event.xclient.message_type == atoms_.wmProtocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == atoms_.wmDeleteWindow &&
                    !isYesNo()) {
                    return closedByWindowManager;
                }
                break;
            case DestroyNotify:
                return closedByWindowManager;
            default:
                break;
            }
        }
    }

private:
    static constexpr int noAnswer = -2;

    bool isYesNo() const { return layout_.buttons.size() == 2; }

    int onKey(XKeyEvent& key) {
        KeySym keysym = NoSymbol;
        char buffer[8];
        XLookupString(&key, buffer, sizeof buffer, &keysym, nullptr);
        int count = static_cast<int>(layout_.buttons.size());
        switch (actionOf(keysym)) {
        case KeyAction::yes:
            return isYesNo() ? yesButton : noAnswer;
        case KeyAction::no:
            return isYesNo() ? noButton : noAnswer;
        case KeyAction::press:
            return focused_;
        case KeyAction::dismiss:
            return isYesNo() ? noAnswer : 0;
        case KeyAction::next:
            focused_ = (focused_ + 1) % count;
            redraw();
            return noAnswer;
        case KeyAction::previous:
            focused_ = (focused_ + count - 1) % count;
            redraw();
            return noAnswer;
        case KeyAction::none:
            break;
        }
        return noAnswer;
    }

    void allocateColours(int screen) {
        Colormap map = DefaultColormap(d_, screen);
        for (int i = 0; i < boxColourCount; ++i) {
            std::uint32_t rgb = messageBoxColours[static_cast<std::size_t>(i)];
            XColor colour{};
            colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
            colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
            colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
            colour.flags = DoRed | DoGreen | DoBlue;
            bool dark = ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) < 384;
            pixels_[static_cast<std::size_t>(i)] = XAllocColor(d_, map, &colour) != 0 ? colour.pixel
                                                   : dark ? BlackPixel(d_, screen)
                                                          : WhitePixel(d_, screen);
        }
    }

    void render() {
        if (image_ == nullptr || image_->data == nullptr) {
            return;
        }
        std::vector<BoxColour> picture = paintMessageBox(layout_, focused_, pressed_);
        for (int y = 0; y < layout_.height; ++y) {
            for (int x = 0; x < layout_.width; ++x) {
                auto colour = picture[static_cast<std::size_t>(y * layout_.width + x)];
                XPutPixel(image_, x, y, pixels_[static_cast<std::size_t>(colour)]);
            }
        }
    }

    void show() {
        if (image_ != nullptr && image_->data != nullptr) {
            XPutImage(d_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(layout_.width),
                      static_cast<unsigned>(layout_.height));
        }
    }

    void redraw() {
        render();
        show();
    }

    // Keys must reach the box at once, also where no window manager hands
    // out the focus; this can only be asked for once the box is viewable.
    void takeFocus() {
        if (focusTaken_) {
            return;
        }
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d_, window_, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            XRaiseWindow(d_, window_);
            // A key still held from typing into the console (the Enter of
            // the reply that failed) would answer the box by auto-repeat:
            // keys down now count only once they have been let go.
            XQueryKeymap(d_, heldBeforeFocus_.data());
            XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
            focusTaken_ = true;
        }
    }

    // The keys go back to where they were going before the box (normally the
    // console), not to whatever lies under the pointer.
    void giveFocusBack() {
        if (!focusTaken_) {
            return;
        }
        Window current = None;
        int revert = 0;
        XGetInputFocus(d_, &current, &revert);
        if (current != window_) {
            return;
        }
        Window target = previousFocus_;
        if (target == None || target == PointerRoot || target == window_) {
            target = console_;
        }
        if (target != None) {
            XSetInputFocus(d_, target, RevertToParent, CurrentTime);
        }
    }

    Display* d_;
    Atoms atoms_;
    MessageBoxLayout layout_;
    Window console_ = None;
    Window window_ = None;
    Window previousFocus_ = None;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    std::array<unsigned long, boxColourCount> pixels_{};
    int focused_ = 0;
    int pressed_ = -1;
    bool focusTaken_ = false;
    bool focusLost_ = false;
    // One bit per keycode, as XQueryKeymap gives it.
    std::array<char, 32> heldBeforeFocus_{};
};

// No display to show a box on: the caller goes on as after any answer but No.
constexpr int notShown = -2;

// Shows one box and returns the chosen button, closedByWindowManager or
// notShown.

int runBox(const std::string& caption, const std::string& text, std::vector<std::string> labels) {
    installErrorHandler();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return notShown;
    }
    boxDisplay = d;
    // Held keys then repeat as presses alone, with no release between, so
    // a release means the key was really let go.
    XkbSetDetectableAutoRepeat(d, True, nullptr);
    int answer = notShown;
    {
        BoxWindow box(d, caption, text, std::move(labels));
        answer = box.run();
    }
    XCloseDisplay(d);
    boxDisplay = nullptr;
    return answer;
}

} // namespace

bool X11MessageBox::askContinue(const std::string& caption, const std::string& text) {
    return runBox(caption, text, {"Yes", "No"}) != noButton;
}

void X11MessageBox::showNotice(const std::string& caption, const std::string& text) {
    runBox(caption, text, {"OK"});
}

// The message box under a real window manager: openbox with its default
// theme, started in a private X server of its own. The box must ask for a
// fixed size, say it is a dialog standing for the console window, and be wide
// enough that the manager's title bar shows its caption whole.
#include "polling.h"
#include "x_server.h"
#include "x_session.h"

// Before Xlib, whose None macro would clash with the test framework.
#include <gtest/gtest.h>

#include "window/host/dialog/x11_message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

const std::string caption = "Unhandled Error #76";
const std::string text = "Line: 96\nPath not found\nContinue?";

// The manager as a child process, ended with the object.
class WindowManager {
public:
    bool start(const std::string& displayName, const std::filesystem::path& home) {
        pid_ = fork();
        if (pid_ == 0) {
            // A home of its own: the manager reads only the system's
            // configuration, so the theme is the default one.
            setenv("DISPLAY", displayName.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            // Its notes (no menu file) are not the test's output.
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(OPENBOX_PROGRAM, OPENBOX_PROGRAM, "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

class UnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(OPENBOX_PROGRAM).empty()) {
            GTEST_SKIP() << "openbox is not installed";
        }
        std::string error;
        ASSERT_TRUE(server_.start(error)) << error;
        home_ = std::filesystem::temp_directory_path() / ("plyswap-wm-" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        ASSERT_TRUE(manager_.start(server_.displayName(), home_));
        // Message boxes of the test process open the default display.
        setenv("DISPLAY", server_.displayName().c_str(), 1);
        d_ = XOpenDisplay(server_.displayName().c_str());
        ASSERT_NE(d_, nullptr);
        // The manager owns the screen's manager selection once it runs.
        Atom managerSelection = XInternAtom(d_, "WM_S0", False);
        ASSERT_TRUE(pollUntil([&] { return XGetSelectionOwner(d_, managerSelection) != None; }))
            << "openbox did not start";
        console_ = makeConsole();
    }

    void TearDown() override {
        if (d_ != nullptr) {
            XCloseDisplay(d_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // A stand-in for the console window of this process, which the box is
    // to stand over: its title and process id.
    Window makeConsole() {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 640, 400, 0, 0, 0x0000AA);
        XStoreName(d_, w, "Untitled");
        long pid = getpid();
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        // A window mapped while the manager is still starting may be missed
        // by it: mapped again, the manager is asked for it anew.
        bool managed = false;
        for (int attempt = 0; attempt < 10 && !managed; ++attempt) {
            XUnmapWindow(d_, w);
            XMapWindow(d_, w);
            XSync(d_, False);
            managed = pollUntil(
                [&] {
                    auto list = property(DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW);
                    return std::count(list.begin(), list.end(), w) == 1;
                },
                std::chrono::seconds(2));
        }
        EXPECT_TRUE(managed) << "the manager did not take the console";
        return w;
    }

    // Read over a session of its own: the property lives in the server.
    std::vector<unsigned long> property(Window w, const char* name, Atom type) {
        XSession x(server_.displayName());
        return x.property(w, name, type);
    }

    Window activeWindow() {
        auto active = property(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? None : static_cast<Window>(active[0]);
    }

    std::optional<Window> findTitled(const std::string& title) {
        XSession x(server_.displayName());
        return x.findWindowTitled(title);
    }

    // The top-level window that holds w: the manager's frame.
    Window frameOf(Window w) {
        for (;;) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d_, w, &root, &parent, &children, &count) == 0) {
                return None;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root) {
                return w;
            }
            w = parent;
        }
    }

    struct TitleBar {
        int width = 0;
        int height = 0;
        std::vector<unsigned long> pixels;
        unsigned long at(int x, int y) const {
            return pixels[static_cast<std::size_t>(y * width + x)];
        }
    };

    // The title bar of the box, read from the screen once the box has the
    // focus and the manager draws it as the active window. The box is
    // answered No after the picture is taken.
    std::optional<TitleBar> showAndReadTitleBar(const std::string& title, const std::string& body) {
        auto answer = std::async(std::launch::async,
                                 [&] { return X11MessageBox().askContinue(title, body); });
        std::optional<TitleBar> bar;
        std::optional<Window> box;
        pollUntil([&] { return (box = findTitled(title)).has_value(); });
        if (box && pollUntil([&] { return activeWindow() == *box; }) && pollUntil([&] {
                return property(*box, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
            })) {
            // The manager draws its frame after it sets the extents.
            usleep(300 * 1000);
            bar = readTitleBar(*box);
        }
        if (box) {
            XSession x(server_.displayName());
            x.focus(*box);
            x.type("n");
        }
        EXPECT_EQ(answer.wait_for(generousTimeout), std::future_status::ready);
        return bar;
    }

    std::optional<TitleBar> readTitleBar(Window box) {
        auto extents = property(box, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        Window frame = frameOf(box);
        XWindowAttributes attributes;
        if (extents.size() != 4 || frame == None ||
            XGetWindowAttributes(d_, frame, &attributes) == 0) {
            return std::nullopt;
        }
        TitleBar bar;
        bar.width = attributes.width;
        bar.height = static_cast<int>(extents[2]);
        XImage* image = XGetImage(d_, frame, 0, 0, static_cast<unsigned>(bar.width),
                                  static_cast<unsigned>(bar.height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return std::nullopt;
        }
        for (int y = 0; y < bar.height; ++y) {
            for (int x = 0; x < bar.width; ++x) {
                bar.pixels.push_back(XGetPixel(image, x, y));
            }
        }
        XDestroyImage(image);
        return bar;
    }

    XServer server_;
    WindowManager manager_;
    std::filesystem::path home_;
    Display* d_ = nullptr;
    Window console_ = None;
};

TEST_F(UnderWindowManager, TheBoxIsAFixedSizeDialogOfTheConsole) {
    auto answer =
        std::async(std::launch::async, [] { return X11MessageBox().askContinue(caption, text); });
    std::optional<Window> box;
    ASSERT_TRUE(pollUntil([&] { return (box = findTitled(caption)).has_value(); }));
    ASSERT_TRUE(pollUntil([&] { return activeWindow() == *box; })) << "the box got no focus";

    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(d_, *box, &attributes), 0);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(d_, *box, &hints, &supplied), 0);
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), PMinSize | PMaxSize);
    EXPECT_EQ(hints.min_width, attributes.width);
    EXPECT_EQ(hints.max_width, attributes.width);
    EXPECT_EQ(hints.min_height, attributes.height);
    EXPECT_EQ(hints.max_height, attributes.height);

    EXPECT_EQ(property(*box, "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<unsigned long>{XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", False)});
    Window owner = None;
    ASSERT_NE(XGetTransientForHint(d_, *box, &owner), 0);
    EXPECT_EQ(owner, console_);

    // What the manager offers on the box: no resizing, no maximising.
    auto allowed = property(*box, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM);
    EXPECT_FALSE(allowed.empty()) << "the manager published no allowed actions";
    for (const char* refused : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), XInternAtom(d_, refused, False)), 0)
            << refused;
    }
    // And what it asks of managers that read the Motif hints: moving only,
    // no minimise or maximise button, and no close: only Yes and No answer.
    // (This manager keeps its close button whatever the hints say; the box
    // ignores it.)
    auto motif = property(*box, "_MOTIF_WM_HINTS", XInternAtom(d_, "_MOTIF_WM_HINTS", False));
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ(motif[1], 1UL << 2);
    EXPECT_EQ(motif[2] & ((1UL << 0) | (1UL << 5) | (1UL << 6)), 0UL);

    XSession x(server_.displayName());
    // The close button does nothing: the box waits for Yes or No.
    x.requestClose(*box);
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the close answered";
    x.type("y");
    ASSERT_EQ(answer.wait_for(generousTimeout), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

// The caption's letters are found by the difference between two boxes of the
// same width, one with the caption and one with a blank one; the box as the
// program sizes it must show that block of pixels unchanged. A caption cut by
// the manager (shortened with an ellipsis) does not match.
TEST_F(UnderWindowManager, TheTitleBarShowsTheCaptionWhole) {
    // A line of text wider than any caption needs: the caption has room.
    const std::string wide = text + "\n" + std::string(60, '-');
    auto reference = showAndReadTitleBar(caption, wide);
    auto blank = showAndReadTitleBar(" ", wide);
    auto shown = showAndReadTitleBar(caption, text);
    ASSERT_TRUE(reference && blank && shown);
    ASSERT_EQ(reference->width, blank->width);
    ASSERT_EQ(reference->height, shown->height);
    ASSERT_LT(shown->width, reference->width) << "the box is sized by its text, not its caption";

    int left = reference->width;
    int right = -1;
    int top = reference->height;
    int bottom = -1;
    for (int y = 0; y < reference->height; ++y) {
        for (int x = 0; x < reference->width; ++x) {
            if (reference->at(x, y) != blank->at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, left) << "the caption draws nothing in the title bar";
    const int letters = right - left + 1;
    EXPECT_GT(letters, 8 * static_cast<int>(caption.size()) / 2)
        << "too few pixels for the caption";

    auto matchesAt = [&](int offset) {
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                if (shown->at(x - left + offset, y) != reference->at(x, y)) {
                    return false;
                }
            }
        }
        return true;
    };
    bool whole = false;
    for (int offset = 0; offset + letters <= shown->width && !whole; ++offset) {
        whole = matchesAt(offset);
    }
    EXPECT_TRUE(whole) << "the caption is cut in a title bar " << shown->width << " pixels wide ("
                       << letters << " pixels of letters)";
}

} // namespace
} // namespace e2e

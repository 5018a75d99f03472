// The X11 message box on its own, shown from a thread of the test process
// on the private X server and answered the ways a person would.
#include "desktop_test.h"
#include "polling.h"

#include "window/host/dialog/x11_message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <future>
#include <thread>

namespace e2e {
namespace {

const std::string caption = "Unhandled Error #5";
const std::string text = "Line:123\nIllegal function call\nContinue?";

// Closes any box left open by a failed check, so that its thread can end.
struct CloseOnExit {
    std::function<void()> close;
    ~CloseOnExit() { close(); }
};

class MessageBox : public DesktopTest {
protected:
    // Runs the box on its own thread, acts on it once it has the focus, and
    // returns what askContinue returned.
    std::optional<bool> ask(const std::function<void(Window)>& act) {
        auto answer = std::async(std::launch::async,
                                 [] { return X11MessageBox().askContinue(caption, text); });
        std::optional<WindowInstance> box = waitForFocusedWindow(caption, previous_);
        if (box) {
            previous_ = *box;
            act(box->window);
        }
        if (answer.wait_for(generousTimeout) != std::future_status::ready) {
            closeAll(caption); // the box must go, or the thread never ends
            answer.wait();
            return std::nullopt;
        }
        bool result = answer.get();
        if (!box) {
            return std::nullopt;
        }
        return result;
    }

    // Destroyed, not asked to close: a Yes/No box ignores its close button.
    void closeAll(const std::string& title) {
        for (Window w : x_->windowsTitled([&](const std::string& t) { return t == title; })) {
            XDestroyWindow(x_->display(), w);
        }
        XSync(x_->display(), False);
    }

    WindowInstance previous_;
};

TEST_F(MessageBox, YesNoBoxAnswersByKeysClickAndClose) {
    struct Case {
        const char* way;
        std::function<void(Window)> act;
        bool continues;
    };
    const Case cases[] = {
        {"y", [&](Window) { x_->type("y"); }, true},
        {"N with Shift", [&](Window) { x_->type("N"); }, false},
        {"Enter on the first button, Yes", [&](Window) { x_->pressEnter(); }, true},
        {"Tab to No, Enter", [&](Window) { x_->type("\t\n"); }, false},
        {"Right to No, space",
         [&](Window) {
             x_->tapKey(XK_Right);
             x_->tapKey(XK_space);
         },
         false},
        {"Shift+Tab wraps to No, Left back to Yes, Enter",
         [&](Window) {
             x_->tapKey(XK_Tab, {XK_Shift_L});
             x_->tapKey(XK_Left);
             x_->pressEnter();
         },
         true},
        {"keys without a meaning, then y",
         [&](Window) {
             x_->type("q1\b");
             x_->type("y");
         },
         true},
        {"click on No", [&](Window box) { clickText(box, "No"); }, false},
        {"click on Yes", [&](Window box) { clickText(box, "Yes"); }, true},
        // Only Yes and No answer the box: the close button does nothing.
        {"closed by the window manager, then n",
         [&](Window box) {
             x_->requestClose(box);
             XSync(x_->display(), False);
             std::this_thread::sleep_for(100ms);
             EXPECT_TRUE(x_->isViewable(box)) << "the close button took the box away";
             x_->type("n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        std::optional<bool> answer = ask(c.act);
        ASSERT_TRUE(answer) << "the box did not appear, take the focus or go away";
        EXPECT_EQ(*answer, c.continues);
    }
}

TEST_F(MessageBox, AKeyHeldSinceBeforeTheBoxDoesNotAnswerIt) {
    // The Enter that ended the failing reply may still be down when the box
    // takes the keyboard; its repeats must not count as a Yes.
    x_->setKeyRepeat(20, 20);
    x_->holdKey(XK_Return, true);
    std::optional<bool> answer = ask([&](Window box) {
        x_->watchKeys(box);
        bool repeated = pollUntil([&] { return x_->keyPressesSeen(box, XK_Return) >= 3; });
        x_->holdKey(XK_Return, false);
        EXPECT_TRUE(repeated) << "the held key did not repeat into the box";
        x_->type("n");
    });
    x_->holdKey(XK_Return, false);
    x_->setKeyRepeat(660, 40);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

TEST_F(MessageBox, ShowsCaptionTextAndButtonsAsADialog) {
    auto answer =
        std::async(std::launch::async, [] { return X11MessageBox().askContinue(caption, text); });
    CloseOnExit closer{[&] { closeAll(caption); }};
    auto found = waitForFocusedWindow(caption);
    ASSERT_TRUE(found);
    Window box = found->window;

    ASSERT_NO_FATAL_FAILURE(
        expectTextLines(box, {"Line:123", "Illegal function call", "Continue?"}));
    auto picture = x_->capture(box);
    ASSERT_TRUE(picture);
    auto continueLine = findText(*picture, "Continue?");
    auto yes = findText(*picture, "Yes");
    auto no = findText(*picture, "No");
    ASSERT_TRUE(continueLine && yes && no);
    EXPECT_GT(yes->y, continueLine->y);
    EXPECT_LT(yes->x, no->x);

    EXPECT_EQ(x_->property(box, "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<unsigned long>{x_->atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    auto state = x_->property(box, "_NET_WM_STATE", XA_ATOM);
    EXPECT_NE(std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_MODAL")), state.end());
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x_->display(), box, &hint));
    EXPECT_STREQ(hint.res_name, messageBoxClassName);
    XFree(hint.res_name);
    XFree(hint.res_class);

    // No console window to stand over: the box is centred on the screen.
    auto place = x_->geometry(box);
    ASSERT_TRUE(place);
    EXPECT_NEAR(place->x + place->width / 2, 1024 / 2, 1);
    EXPECT_NEAR(place->y + place->height / 2, 768 / 2, 1);

    x_->type("y");
    ASSERT_EQ(answer.wait_for(generousTimeout), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(waitUntilGone(box));
}

TEST_F(MessageBox, NoticeIsDismissedByEnterEscapeClickOrClose) {
    const std::string notice = "Critical Error #1";
    const std::function<void(Window)> ways[] = {
        [&](Window) { x_->pressEnter(); },          [&](Window) { x_->tapKey(XK_Escape); },
        [&](Window) { x_->tapKey(XK_space); },      [&](Window box) { clickText(box, "OK"); },
        [&](Window box) { x_->requestClose(box); },
    };
    WindowInstance previous;
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        SCOPED_TRACE(i);
        auto shown = std::async(std::launch::async,
                                [&] { X11MessageBox().showNotice(notice, "Out of memory"); });
        CloseOnExit closer{[&] { closeAll(notice); }};
        std::optional<WindowInstance> box = waitForFocusedWindow(notice, previous);
        ASSERT_TRUE(box);
        previous = *box;
        auto picture = x_->capture(box->window);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(findText(*picture, "Out of memory"));
        EXPECT_FALSE(findText(*picture, "Yes"));
        ways[i](box->window);
        ASSERT_EQ(shown.wait_for(generousTimeout), std::future_status::ready);
    }
}

TEST_F(MessageBox, WithoutADisplayContinuesAtOnce) {
    std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_TRUE(X11MessageBox().askContinue(caption, text));
    X11MessageBox().showNotice("Alert", "nothing to show it on");
    setenv("DISPLAY", display.c_str(), 1);
}

} // namespace
} // namespace e2e

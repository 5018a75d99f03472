// The error dialog of a real run: an output name in a folder that does not
// exist fails at the open, and the answer decides how the run goes on.
#include "cube_mesh.h"
#include "desktop_test.h"
#include "polling.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace e2e {
namespace {

constexpr const char* endPrompt = "Press any key to continue";

class ErrorDialogRun : public ProgramTest {
protected:
    // Types the two names; the output lies in a missing folder.
    void typeNamesWithMissingFolder() {
        run_.writeFile("cube.ply", bigEndianCube());
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
        x_->type("cube.ply\n");
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
        x_->type("nodir/out.ply\n");
    }
};

TEST_F(ErrorDialogRun, NoEndsTheRunWithoutTheEndPrompt) {
    ASSERT_NO_FATAL_FAILURE(typeNamesWithMissingFolder());
    auto box = waitForFocusedWindow("Unhandled Error #");
    ASSERT_TRUE(box) << "no error box took the focus";
    EXPECT_EQ(x_->title(box->window), "Unhandled Error #76");
    ASSERT_NO_FATAL_FAILURE(
        expectTextLines(box->window, {"Line:96", "Path not found", "Continue?"}));

    // A box of the console: its transient, centred over it.
    EXPECT_EQ(x_->property(box->window, "WM_TRANSIENT_FOR", XA_WINDOW),
              std::vector<unsigned long>{console_});
    auto place = x_->geometry(box->window);
    ASSERT_TRUE(place);
    EXPECT_NEAR(place->x + place->width / 2, 320, 1);
    EXPECT_NEAR(place->y + place->height / 2, 200, 1);

    x_->type("n");
    bool prompted = false;
    EXPECT_TRUE(pollUntil([&] {
        if (auto screen = readConsole()) {
            prompted = prompted || screen->row(25) == fullRow(endPrompt);
        }
        return !run_.running();
    }));
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_FALSE(prompted);
    EXPECT_EQ(filesIn(run_.folder()), (std::set<std::string>{"cube.ply", "plyswap"}));
}

TEST_F(ErrorDialogRun, YesGoesOnAndEveryWriteToTheClosedFileAsksAgain) {
    ASSERT_NO_FATAL_FAILURE(typeNamesWithMissingFolder());
    auto box = waitForFocusedWindow("Unhandled Error #");
    ASSERT_TRUE(box) << "no error box took the focus";
    EXPECT_EQ(x_->title(box->window), "Unhandled Error #76");
    ASSERT_NO_FATAL_FAILURE(clickText(box->window, "Yes"));

    // The output channel stays closed, so each write of the header and of
    // the body is a failed step of its own, answered Yes in turn by every
    // way the box knows.
    const std::function<void(Window)> answers[] = {
        [&](Window) { x_->type("y"); },         [&](Window) { x_->pressEnter(); },
        [&](Window) { x_->tapKey(XK_space); },  [&](Window) { x_->type("Y"); },
        [&](Window w) { clickText(w, "Yes"); }, [&](Window) { x_->type("\t\t\n"); },
    };
    std::size_t boxes = 0;
    WindowInstance previous = *box;
    for (;;) {
        std::optional<XWindow> next;
        bool ended = false;
        ASSERT_TRUE(pollUntil([&] {
            for (XWindow w : x_->windowsTitled(
                     [](const std::string& t) { return t.rfind("Unhandled Error #", 0) == 0; })) {
                if (x_->instance(w) != previous && x_->isViewable(w) && x_->focusedWindow() == w) {
                    next = w;
                    return true;
                }
            }
            if (auto screen = readConsole()) {
                lastScreen_ = *screen;
                ended = screen->row(25) == fullRow(endPrompt);
            }
            return ended;
        })) << "after "
            << boxes << " boxes, neither another box nor the end prompt";
        if (ended) {
            break;
        }
        ASSERT_EQ(x_->title(*next), "Unhandled Error #52") << "box " << boxes + 1;
        if (boxes == 0) {
            ASSERT_NO_FATAL_FAILURE(
                expectTextLines(*next, {"Line:116", "Bad file name or number", "Continue?"}));
        }
        previous = x_->instance(*next);
        answers[boxes % std::size(answers)](*next);
        ++boxes;
    }

    // Every header byte, the 32 bytes of the new format line, then 8 x 3
    // vertex values, 12 face counts and 12 x 3 indices.
    EXPECT_EQ(boxes, cubeHeaderSize() + 32 + 24 + 12 + 36);
    EXPECT_TRUE(rowsInOrder(lastScreen_, {" cube.ply > nodir/out.ply", " vertex SECTION found x",
                                          "VERTEX  8 ", "FACE  12 ", "VFLOAT  3 "}));
    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_EQ(filesIn(run_.folder()), (std::set<std::string>{"cube.ply", "plyswap"}));
}

} // namespace
} // namespace e2e

// How the window treats files and the desktop: an installed copy resolves
// typed names where it was started (as root too), an older, longer output
// keeps nothing stale, a mistyped input leaves no file, the window carries
// its class and icon, and how soon the process ends after the last key,
// the close button and No (logged, not asserted: a loaded machine decides).
#include "cube_mesh.h"
#include "desktop_test.h"
#include "polling.h"

#include "window/host/window/window_icon_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr const char* endPrompt = "Press any key to continue";

bool showsEndPrompt(const ScreenText& s) {
    return s.row(25) == fullRow(endPrompt);
}

class WindowFiles : public ProgramTest {
protected:
    void typeNames(const std::string& input, const std::string& output) {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
        x_->type(input + "\n");
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
        x_->type(output + "\n");
    }

    // Does what ends the run and gives the time until the process was seen
    // to end, in milliseconds; printed and recorded with the test's result.
    double timeTheEnd(const char* what, const std::function<void()>& act) {
        const auto asked = std::chrono::steady_clock::now();
        act();
        EXPECT_TRUE(pollUntil([&] { return !run_.running(); }, generousTimeout));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        std::printf("[ end time ] %s: %.0f ms\n", what, ms);
        RecordProperty("end_ms", static_cast<int>(ms));
        EXPECT_EQ(run_.exitCode(), 0);
        return ms;
    }
};

std::string readAt(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed program, run by root from a folder of its own: root may
// write the program's folder, and still the names are the starting folder's.
TEST_F(WindowFiles, AnInstalledCopyResolvesNamesWhereItWasStarted) {
    if (geteuid() != 0) {
        std::printf("not root: the installed copy is checked as an ordinary user\n");
    }
    run_.useInstalledProgram();
    { std::ofstream(run_.startingFolder() / "cube.ply", std::ios::binary) << bigEndianCube(); }
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt)) << report();
    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_EQ(readAt(run_.startingFolder() / "out.ply"), littleEndianCube());
    EXPECT_EQ(filesIn(run_.folder()), (std::set<std::string>{"plyswap"}));
}

// An output longer than the conversion is cut after it.
TEST_F(WindowFiles, AnOlderLongerOutputKeepsNothingStale) {
    run_.writeFile("cube.ply", bigEndianCube());
    run_.writeFile("out.ply", std::string(2000, 'Z'));
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt)) << report();
    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_EQ(run_.readFile("out.ply"), littleEndianCube());
}

// A mistyped input name shows what an empty file gives and leaves no file
// of that name.
TEST_F(WindowFiles, AMistypedInputLeavesNoFile) {
    ASSERT_NO_FATAL_FAILURE(typeNames("cueb.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt)) << report();
    EXPECT_TRUE(
        rowsInOrder(lastScreen_, {"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"}))
        << report();
    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_FALSE(run_.readFile("cueb.ply").has_value());
}

// Taskbars match the window to the desktop entry by its class, and show its
// own icon: the table drawn from the desktop icon. The title is unchanged.
TEST_F(WindowFiles, TheWindowCarriesItsClassAndIcon) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    // Set once the window library has made the window, which it shows at
    // once: a window manager takes the change as it comes.
    XClassHint hint{};
    ASSERT_TRUE(pollUntil([&] {
        if (XGetClassHint(x_->display(), console_, &hint) == 0) {
            return false;
        }
        if (std::string(hint.res_class) == "plyswap") {
            return true;
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
        return false;
    })) << "the window got no class of its own";
    EXPECT_STREQ(hint.res_name, "plyswap");
    EXPECT_STREQ(hint.res_class, "plyswap");
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(x_->title(console_), "Untitled");

    // Xlib hands each 32-bit item over in a long.
    std::vector<unsigned long> icon = x_->property(console_, "_NET_WM_ICON", XA_CARDINAL);
    for (unsigned long& item : icon) {
        item &= 0xFFFFFFFFUL;
    }
    const std::vector<unsigned long> expected(std::begin(windowIconCardinals),
                                              std::end(windowIconCardinals));
    EXPECT_EQ(icon, expected);
    // Sizes for every kind of taskbar, each whole.
    std::vector<unsigned long> sizes;
    for (std::size_t at = 0; at + 2 <= icon.size(); at += 2 + icon[at] * icon[at + 1]) {
        sizes.push_back(icon[at]);
    }
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 48}));
}

TEST_F(WindowFiles, EndTimeAfterTheKeyAtTheEndPrompt) {
    run_.writeFile("cube.ply", bigEndianCube());
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt)) << report();
    timeTheEnd("key at the end prompt", [&] { x_->type("q"); });
}

TEST_F(WindowFiles, EndTimeAfterTheCloseButton) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
    timeTheEnd("close button at a prompt", [&] { x_->requestClose(console_); });
}

TEST_F(WindowFiles, EndTimeAfterNo) {
    run_.writeFile("cube.ply", bigEndianCube());
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "nodir/out.ply"));
    ASSERT_TRUE(waitForFocusedWindow("Unhandled Error #")) << "no error box took the focus";
    timeTheEnd("No in the error box", [&] { x_->type("n"); });
}

} // namespace
} // namespace e2e

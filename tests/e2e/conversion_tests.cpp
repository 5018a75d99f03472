// A person's runs of the program: names typed at the two prompts, the
// screen read back from the window, the output file compared byte for byte.
#include "cube_mesh.h"
#include "desktop_test.h"
#include "polling.h"

namespace e2e {
namespace {

TEST_F(ProgramTest, ConvertsTheTypedFileAndEndsOnAKey) {
    run_.writeFile("cube.ply", bigEndianCube());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
    x_->type("cube.ply\n");
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
    x_->type("out.ply\n");
    ASSERT_TRUE(waitForRow(
        25, [](const std::string& row) { return row == fullRow("Press any key to continue"); }));

    EXPECT_EQ(lastScreen_.unreadCells, 0);
    EXPECT_TRUE(rowsInOrder(lastScreen_, {" ENTER BINARY PLY (.PLY) file: ", "? cube.ply",
                                          " Enter name of ouput 3D file (.PLY) ", "? out.ply", "",
                                          " cube.ply > out.ply", " vertex SECTION found x",
                                          " vertex SECTION found y", " vertex SECTION found z",
                                          "VERTEX  8 ", "FACE  12 ", "VFLOAT  3 "}));
    // The names were resolved in the program's folder, not where it was
    // started from, and the input is left as it was.
    EXPECT_EQ(run_.readFile("out.ply"), littleEndianCube());
    EXPECT_EQ(run_.readFile("cube.ply"), bigEndianCube());

    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
}

class EndWhileTyping : public ProgramTest {
protected:
    // Starts the program and types the start of a name at the first prompt;
    // returns the prompt's row.
    int typeTheStartOfAName() {
        startProgram();
        if (HasFatalFailure() ||
            !waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; })) {
            ADD_FAILURE() << "no prompt";
            return 0;
        }
        x_->type("cub");
        int row = 0;
        EXPECT_TRUE(waitForScreen([&](const ScreenText& s) {
            row = s.findRow("? cub");
            return row != 0 && s.row(row) == fullRow("? cub");
        }));
        return row;
    }

    // The process ends soon after the request, with exit code 0, and no
    // file was opened (opening creates a missing file).
    void expectPromptEnd(const std::function<void()>& request) {
        auto asked = std::chrono::steady_clock::now();
        request();
        EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
        // The program needs some 50 ms; the bound leaves room for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_EQ(filesIn(run_.folder()), std::set<std::string>{"plyswap"});
    }
};

TEST_F(EndWhileTyping, ByTheCloseButtonAfterTheCursorBlinked) {
    int row = typeTheStartOfAName();
    ASSERT_NE(row, 0);
    // The cursor stands after the typed text and blinks.
    const CellPosition afterText{6, row};
    EXPECT_TRUE(waitForScreen([&](const ScreenText& s) { return s.cursor == afterText; }));
    EXPECT_TRUE(waitForScreen([&](const ScreenText& s) { return !s.cursor; }));
    EXPECT_TRUE(waitForScreen([&](const ScreenText& s) { return s.cursor == afterText; }));
    expectPromptEnd([&] { x_->requestClose(console_); });
}

TEST_F(EndWhileTyping, ByCtrlBreak) {
    ASSERT_NE(typeTheStartOfAName(), 0);
    expectPromptEnd([&] { x_->pressCtrlBreak(); });
}

} // namespace
} // namespace e2e

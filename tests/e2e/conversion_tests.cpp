// A person's runs of the program: names typed at the two prompts, the
// screen read back from the window, the output file compared byte for byte.
#include "cube_mesh.h"
#include "desktop_test.h"
#include "polling.h"

#include <cstdint>
#include <string>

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

// A coloured mesh in one byte order: vertices of three floats and three
// bytes, faces with their corner list first and a colour, then edges of two
// ints and a short; the quad among the faces is named on the screen.
std::string colouredMesh(bool bigEndian) {
    const auto put = [bigEndian](std::string& to, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            to += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    std::string file = "ply\n";
    file += bigEndian ? "format binary_big_endian 1.0\n" : "format binary_little_endian 1.0\n";
    file += "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
            "element face 2\nproperty list uchar int vertex_indices\nproperty uchar red\n"
            "element edge 1\nproperty int vertex1\nproperty int vertex2\nproperty short crease\n"
            "end_header\n";
    for (std::uint32_t v = 0; v < 4; ++v) {
        for (std::uint32_t axis = 0; axis < 3; ++axis) {
            put(file, 0x3F800000u + (v << 20) + (axis << 8) + 1, 4);
        }
        put(file, 10 * v + 1, 1);
        put(file, 10 * v + 2, 1);
        put(file, 10 * v + 3, 1);
    }
    put(file, 3, 1);
    for (std::uint32_t corner : {0u, 1u, 2u}) {
        put(file, corner, 4);
    }
    put(file, 200, 1);
    put(file, 4, 1);
    for (std::uint32_t corner : {0u, 1u, 2u, 3u}) {
        put(file, 0x01020300u + corner, 4);
    }
    put(file, 201, 1);
    put(file, 1, 4);
    put(file, 2, 4);
    put(file, 0x1234, 2);
    return file;
}

TEST_F(ProgramTest, ConvertsEveryValueOfAColouredMeshByItsOwnSize) {
    run_.writeFile("mesh.ply", colouredMesh(true));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
    x_->type("mesh.ply\n");
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
    x_->type("out.ply\n");
    ASSERT_TRUE(waitForRow(
        25, [](const std::string& row) { return row == fullRow("Press any key to continue"); }));

    EXPECT_TRUE(rowsInOrder(lastScreen_, {" mesh.ply > out.ply", "VERTEX  4 ", "FACE  2 ",
                                          "VFLOAT  3 ", " NOT 3  4   2 "}));
    EXPECT_EQ(run_.readFile("out.ply"), colouredMesh(false));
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

// The ways a run ends other than by the last key of a full conversion: the
// missing-count end, the close button while the body is converted, while an
// error box waits and at the end prompt, running out of memory, and a
// display on which the program cannot draw at all.
#include "cube_mesh.h"
#include "desktop_test.h"
#include "large_mesh.h"
#include "polling.h"

#include <X11/keysym.h>

#include <sys/resource.h>

#include <fstream>
#include <limits>
#include <optional>
#include <set>

namespace e2e {
namespace {

constexpr const char* endPrompt = "Press any key to continue";
// The program ends some 50 to 150 ms after the close request; the bound
// leaves room for a busy machine.
constexpr auto promptly = 5s;

bool showsEndPrompt(const ScreenText& s) {
    return s.row(25) == fullRow(endPrompt);
}

// The files the process holds open, as the system names them.
std::set<std::string> openFilesOf(pid_t pid) {
    std::set<std::string> files;
    std::error_code error;
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable) {
            files.insert(target.string());
        }
    }
    return files;
}

// The address space the process has reserved, from its status.
std::optional<rlim_t> addressSpaceOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kilobytes = 0;
            if (status >> kilobytes) {
                return kilobytes * 1024;
            }
            return std::nullopt;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

class WaysOut : public ProgramTest {
protected:
    void typeNames(const std::string& input, const std::string& output) {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
        x_->type(input + "\n");
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
        x_->type(output + "\n");
    }

    // Closes the window, then reads the screen until the process has ended;
    // says whether the end prompt was ever seen meanwhile.
    bool closeAndWatchTheEnd(std::chrono::steady_clock::duration& took) {
        const auto asked = std::chrono::steady_clock::now();
        x_->requestClose(console_);
        bool prompted = false;
        EXPECT_TRUE(pollUntil([&] {
            if (auto screen = readConsole()) {
                lastScreen_ = *screen;
                prompted = prompted || showsEndPrompt(*screen);
            }
            return !run_.running();
        })) << "still running after the close request";
        took = std::chrono::steady_clock::now() - asked;
        return prompted;
    }
};

// A header without a vertex count: the run goes to the end prompt, and by
// then both files are closed and the output holds the header as copied.
TEST_F(WaysOut, MissingCountEndsAtTheEndPromptWithTheFilesClosed) {
    const std::string header = "ply\nformat binary_big_endian 1.0\nelement face 12\nend_header\n";
    run_.writeFile("faces.ply", header);
    ASSERT_NO_FATAL_FAILURE(typeNames("faces.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt)) << report();
    EXPECT_TRUE(rowsInOrder(lastScreen_, {"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}))
        << report();

    const std::string folder = std::filesystem::canonical(run_.folder()).string();
    for (const std::string& open : openFilesOf(run_.pid())) {
        EXPECT_NE(open.rfind(folder + "/", 0), 0u) << open << " is still open at the end prompt";
    }
    const std::string converted =
        "ply\nformat binary_little_endian 1.0\nelement face 12\nend_header\n";
    EXPECT_EQ(run_.readFile("out.ply"), converted);

    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_EQ(run_.readFile("out.ply"), converted);
    EXPECT_EQ(run_.readFile("faces.ply"), header);
}

// A header line that never ends costs no more than the part of it the
// header pass keeps: under an address-space limit far below the line's
// length, every byte is still copied, the missing counts are reported and
// the run reaches the end prompt.
TEST_F(WaysOut, AnEndlessHeaderLineCostsBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    constexpr rlim_t room = rlim_t{64} << 20;
    const std::string start = "ply\nformat binary_big_endian 1.0\ncomment ";
    {
        std::ofstream input(run_.folder() / "endless.ply", std::ios::binary);
        input << start;
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 2 * static_cast<int>(room >> 20); ++i) {
            input << block;
        }
    }
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
    // Set once the window is up, with room for far less than the line.
    const auto used = addressSpaceOf(run_.pid());
    ASSERT_TRUE(used);
    const rlimit limit{*used + room, *used + room};
    ASSERT_EQ(::prlimit(run_.pid(), RLIMIT_AS, &limit, nullptr), 0);

    x_->type("endless.ply\n");
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
    x_->type("out.ply\n");
    ASSERT_TRUE(waitForScreen(showsEndPrompt, generousTimeout)) << report();
    EXPECT_TRUE(rowsInOrder(lastScreen_, {"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}))
        << report();

    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0) << run_.output();
    const auto in = run_.readFile("endless.ply");
    const auto out = run_.readFile("out.ply");
    ASSERT_TRUE(in && out);
    const std::string newStart = "ply\nformat binary_little_endian 1.0\ncomment ";
    EXPECT_TRUE(*out == newStart + in->substr(start.size())) << "the line was not copied whole";
}

// Some 250 MB of vertices, then quads, each of which prints a line: the
// body takes the program seconds, whatever the speed of its file access.
const LargeMesh largeMesh{20'000'000, 1'000'000, 4};

TEST_F(WaysOut, CloseDuringTheBodyKeepsWhatWasConvertedSoFar) {
    ASSERT_TRUE(largeMesh.writeInput(run_.folder() / "large.ply"));
    ASSERT_NO_FATAL_FAILURE(typeNames("large.ply", "out.ply"));
    // The counts are printed just before the body pass begins.
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) {
        return rowsInOrder(s, {"VERTEX  20000000 ", "FACE  1000000 ", "VFLOAT  3 "});
    }));
    ASSERT_FALSE(showsEndPrompt(lastScreen_));

    std::chrono::steady_clock::duration took{};
    EXPECT_FALSE(closeAndWatchTheEnd(took)) << "the end prompt was shown";
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_LT(took, promptly);

    // The output is the converted file up to where the run stopped: the
    // whole new header, then converted values only.
    const auto out = run_.folder() / "out.ply";
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(out, error));
    ASSERT_FALSE(error) << "no output file";
    EXPECT_GE(size, largeMesh.convertedHeaderSize());
    EXPECT_LT(size, largeMesh.convertedSize()) << "the conversion was not stopped";
    std::string failure;
    EXPECT_TRUE(largeMesh.holdsConvertedPrefix(out, failure)) << failure;
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(run_.folder() / "large.ply")),
              largeMesh.inputSize());
}

TEST_F(WaysOut, CloseWhileTheErrorBoxWaitsEndsOnceItIsAnswered) {
    run_.writeFile("cube.ply", bigEndianCube());
    // The output folder does not exist: opening it fails and the box asks.
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "nodir/out.ply"));
    auto box = waitForFocusedWindow("Unhandled Error #");
    ASSERT_TRUE(box) << "no error box took the focus";
    EXPECT_EQ(x_->title(box->window), "Unhandled Error #76");

    x_->requestClose(console_);
    // The program thread is held in the box, and the process waits for it.
    EXPECT_FALSE(pollUntil([&] { return !run_.running(); }, 2s)) << "ended under the open box";
    EXPECT_TRUE(x_->isViewable(box->window));

    // Even "go on" ends the run now, at the end of the next step.
    const auto answered = std::chrono::steady_clock::now();
    x_->type("y");
    bool prompted = false;
    bool anotherBox = false;
    EXPECT_TRUE(pollUntil([&] {
        if (auto screen = readConsole()) {
            lastScreen_ = *screen;
            prompted = prompted || showsEndPrompt(*screen);
        }
        for (XWindow w : x_->windowsTitled(
                 [](const std::string& t) { return t.rfind("Unhandled Error #", 0) == 0; })) {
            anotherBox = anotherBox || (x_->instance(w) != *box && x_->isViewable(w));
        }
        return !run_.running();
    }));
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - answered, promptly);
    EXPECT_FALSE(prompted) << "the end prompt was shown";
    EXPECT_FALSE(anotherBox) << "the run went on to another failing step";
    EXPECT_EQ(filesIn(run_.folder()), (std::set<std::string>{"cube.ply", "plyswap"}));
    EXPECT_EQ(run_.readFile("cube.ply"), bigEndianCube());
}

TEST_F(WaysOut, CloseAtTheEndPrompt) {
    run_.writeFile("cube.ply", bigEndianCube());
    ASSERT_NO_FATAL_FAILURE(typeNames("cube.ply", "out.ply"));
    ASSERT_TRUE(waitForScreen(showsEndPrompt));
    EXPECT_EQ(run_.readFile("out.ply"), littleEndianCube());

    std::chrono::steady_clock::duration took{};
    closeAndWatchTheEnd(took);
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    EXPECT_LT(took, promptly);
    EXPECT_EQ(run_.readFile("out.ply"), littleEndianCube());
}

// A display that cannot give the program the OpenGL window it needs: the
// program ends with exit code 1 before it shows anything.
TEST(WithoutGlx, TheProgramEndsWithCodeOneAndShowsNoWindow) {
    XServer plain;
    std::string error;
    ASSERT_TRUE(plain.start(error, {"-extension", "GLX"})) << error;
    XSession session(plain.displayName());
    ASSERT_TRUE(session.connected());
    ASSERT_FALSE(session.hasExtension("GLX")) << "the server still offers GLX";

    ProgramRun run;
    run.writeFile("cube.ply", bigEndianCube());
    ASSERT_TRUE(run.start(plain.displayName(), error)) << error;
    bool windowSeen = false;
    EXPECT_TRUE(pollUntil([&] {
        windowSeen = windowSeen || session.windowsCreated() > 0;
        return !run.running();
    })) << "still running";
    EXPECT_EQ(run.waitForExit(generousTimeout), 1) << run.output();
    windowSeen = windowSeen || session.windowsCreated() > 0;
    EXPECT_FALSE(windowSeen) << "a window was created";
    // Nothing was typed, so nothing was opened.
    EXPECT_EQ(filesIn(run.folder()), (std::set<std::string>{"cube.ply", "plyswap"}));
}

} // namespace
} // namespace e2e

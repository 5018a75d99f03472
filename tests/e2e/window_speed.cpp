// A measurement, not a check: how long the window takes to convert a big
// file, against the headless run of the same engine on the same file, one
// of each in turn, the first of them changing from one repetition to the
// next. Disabled unless asked for; scripts/bench/window_bench.sh runs it a few
// times on a file of its choice and takes the medians. Both runs are timed
// alike: from the moment the conversion is asked for (the Enter after the
// output name, or the start of the headless process, which also types the
// names) until the output file has its full size, watched every 2 ms, with
// the outputs of earlier runs removed and written out first and the input
// read through; both outputs must be the bytes of an untimed first run.
#include "desktop_test.h"
#include "polling.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t fileSize(const fs::path& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? static_cast<std::int64_t>(facts.st_size) : -1;
}

// Seconds from `start` until the file has `size` bytes.
double secondsUntilSize(const fs::path& path, std::int64_t size, Clock::time_point start) {
    while (fileSize(path) < size) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A digest of the file's bytes, block by block: the outputs are compared
// by it, so that the first is gone before the second is written (a fresh
// 1 GB file beside the one written just before costs the system a good part
// more time to write, whichever program writes it).
std::uint64_t digest(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint64_t sum = 1469598103934665603ull;
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::string_view bytes(block.data(), static_cast<std::size_t>(file.gcount()));
        sum = (sum ^ std::hash<std::string_view>{}(bytes)) * 1099511628211ull;
    }
    return sum;
}

// Writes out what earlier runs left dirty, so that no run pays for another,
// and reads the input through once: the system may have let some of its
// pages go since the last run, and a run that reads them from the disk
// measures the disk.
void prepareRun(const fs::path& input) {
    std::fflush(nullptr);
    ::sync();
    digest(input);
}

// One headless conversion; the seconds until its output had `size` bytes
// (when size is known), or a negative number when the run failed.
double headlessRun(const fs::path& input, const fs::path& output, std::int64_t size) {
    std::vector<std::string> words{PLYSWAP_HEADLESS_CONVERT, "--quick-polls", input.string(),
                                   output.string()};
    std::vector<char*> arguments;
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = -1;
    if (::posix_spawn(&child, PLYSWAP_HEADLESS_CONVERT, nullptr, nullptr, arguments.data(),
                      environ) != 0) {
        return -1;
    }
    const double seconds = size < 0 ? 0 : secondsUntilSize(output, size, start);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return seconds;
}

TEST_F(ProgramTest, DISABLED_WindowConvertsAsFastAsTheHeadlessRun) {
    const char* named = std::getenv("PLYSWAP_SPEED_INPUT");
    if (named == nullptr || !fs::is_regular_file(named)) {
        GTEST_SKIP() << "PLYSWAP_SPEED_INPUT names no file";
    }
    const fs::path input = run_.folder() / "in.ply";
    fs::create_symlink(fs::absolute(named), input);
    const fs::path headlessOutput = run_.folder() / "headless.ply";
    const fs::path windowOutput = run_.folder() / "out.ply";

    // A first, untimed run gives the size to wait for and the bytes to get.
    ASSERT_GE(headlessRun(input, headlessOutput, -1), 0);
    const std::int64_t size = fileSize(headlessOutput);
    const std::uint64_t expected = digest(headlessOutput);
    fs::remove(headlessOutput);

    double headlessSeconds = 0;
    auto timeHeadless = [&] {
        prepareRun(input);
        headlessSeconds = headlessRun(input, headlessOutput, size);
        ASSERT_GE(headlessSeconds, 0);
        EXPECT_EQ(digest(headlessOutput), expected);
        fs::remove(headlessOutput);
    };
    double windowSeconds = 0;
    auto timeWindow = [&] {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
        x_->type("in.ply\n");
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
        x_->type("out.ply");
        ASSERT_TRUE(
            waitForScreen([](const ScreenText& s) { return s.findRow("? out.ply") != 0; }));
        prepareRun(input);
        const auto start = Clock::now();
        x_->type("\n");
        windowSeconds = secondsUntilSize(windowOutput, size, start);
        ASSERT_TRUE(waitForRow(
            25, [](const std::string& row) { return row == fullRow("Press any key to continue"); },
            std::chrono::minutes(10)));
        x_->type("q");
        EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
        EXPECT_EQ(digest(windowOutput), expected);
        fs::remove(windowOutput);
    };
    // Which goes first alternates from one repetition to the next.
    static int repetition = 0;
    if (repetition++ % 2 == 0) {
        ASSERT_NO_FATAL_FAILURE(timeHeadless());
        ASSERT_NO_FATAL_FAILURE(timeWindow());
    } else {
        ASSERT_NO_FATAL_FAILURE(timeWindow());
        ASSERT_NO_FATAL_FAILURE(timeHeadless());
    }
    std::printf("window %.3f s  headless %.3f s\n", windowSeconds, headlessSeconds);
}

} // namespace
} // namespace e2e

// Running out of memory for real: a header line that never ends grows until
// the address space a child process may use is spent. The text store's
// critical box ends the process with exit code 0, and the output holds every
// byte the header pass copied before, whether the channels write directly or
// hold bytes back.
#include "support/fault_helpers.h"
#include "support/hooked_file_system.h"
#include "support/ply_fixtures.h"

#include "window/conversion/conversion_driver.h"
#include "window/errors/allocation_site.h"
#include "window/files/buffered_file_system.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// The address and thread sanitizers reserve terabytes of address space for
// themselves: no limit above that is ever reached by a line.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool addressSpaceReserved = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
constexpr bool addressSpaceReserved = true;
#else
constexpr bool addressSpaceReserved = false;
#endif
#else
constexpr bool addressSpaceReserved = false;
#endif

namespace fs = std::filesystem;

// Room left for the line above what the process already uses, and beside
// the buffers that buffered channels take at their first transfer. Small, so
// that the line runs out of it after some hundred thousand bytes: direct
// channels move each of them with two system calls.
constexpr std::size_t lineRoom = std::size_t{1} << 20;
// Longer than the room: the line cannot fit whatever the allocator does.
constexpr std::size_t lineBytes = 4 * lineRoom;
// A run that has not run out of memory by then never will.
constexpr unsigned watchdogSeconds = 20;

constexpr const char* positionsName = "positions";

// Shows every box on the error stream, where the test looks for it, and
// notes how far the two channels had got when a critical box came up.
class PrintingDialog : public ErrorDialog {
public:
    ChannelTable* channels = nullptr;

    bool askContinue(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return true;
    }

    void showNotice(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::ofstream positions(positionsName);
        for (ChannelNumber number : {12, 13}) {
            const bool open = channels != nullptr && channels->isOpen(number);
            positions << (open ? channels->channels[static_cast<std::size_t>(number) - 1]->position
                               : -1)
                      << '\n';
        }
    }
};

// The parts a conversion works with, with the printing dialog.
struct Rig {
    explicit Rig(FileSystem& files) : channels(errors, files) { dialog.channels = &channels; }

    HostFlags flags;
    PrintingDialog dialog;
    ErrorState errors{flags, dialog};
    TextScreen screen;
    KeyQueue keys;
    Console console{screen, keys, errors};
    ChannelTable channels;
    ProgramContext context{flags, errors, console, channels};
};

// The size of the address space in use, in bytes; 0 when unknown.
std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kibibytes = 0;
            status >> kibibytes;
            return kibibytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void queueLine(KeyQueue& keys, std::string_view bytes) {
    for (char byte : bytes) {
        keys.append(static_cast<std::uint8_t>(byte), 0);
    }
    keys.append(13, 0x1C);
}

// Runs in the death test's child and never returns. The conversion runs on
// this thread, with both replies typed ahead: a thread of its own would get
// an allocator arena of its own, whose reserve lies inside the limit already
// and would let the line grow far past the room it is given.
[[noreturn]] void convertUntilMemoryRunsOut(Channels channels) {
    Rig rig(fileSystemOf(channels));
    installOutOfMemoryHandler(rig.errors);
    queueLine(rig.keys, "in");
    queueLine(rig.keys, "out");
    const std::size_t inUse = addressSpaceInUse();
    if (inUse == 0) {
        std::fprintf(stderr, "the address space in use is unknown\n");
        std::_Exit(2);
    }
    const std::size_t buffers =
        channels == Channels::direct ? 0 : 2 * BufferedFileSystem::defaultBufferBytes;
    const rlimit limit{inUse + buffers + lineRoom, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "the address space cannot be limited\n");
        std::_Exit(2);
    }
    ::alarm(watchdogSeconds);
    try {
        runConversion(rig.context);
    } catch (const ProgramThreadStop&) {
    }
    std::fprintf(stderr, "the conversion ended without running out of memory\n");
    std::_Exit(1);
}

class OutOfMemoryDeathTest : public ::testing::TestWithParam<Channels> {
protected:
    CurrentFolder folder_;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Channels, OutOfMemoryDeathTest,
                         ::testing::Values(Channels::direct, Channels::buffered),
                         [](const auto& info) { return channelsName(info.param); });

TEST_P(OutOfMemoryDeathTest, EndlessHeaderLineEndsWithTheTextStoreBoxAndKeepsEveryCopiedByte) {
    if (addressSpaceReserved) {
        GTEST_SKIP() << "a sanitizer holds the address space: the limit cannot be reached";
    }
    // Line 2 never ends: every byte of it is copied, then added to the line.
    const std::string input = "ply\n" + std::string(lineBytes, 'x');
    writeFileBytes(folder_.file("in"), input);
    const Channels channels = GetParam();

    EXPECT_EXIT(convertUntilMemoryRunsOut(channels), ::testing::ExitedWithCode(0),
                "Critical Error #4: Out of memory");

    std::ifstream positions(folder_.file(positionsName));
    std::int64_t bytesRead = -1;
    std::int64_t bytesWritten = -1;
    positions >> bytesRead >> bytesWritten;
    // Each byte is written before it is added to the line, so the copy is
    // one byte ahead of the line that could not grow: as far as the read.
    EXPECT_EQ(bytesWritten, bytesRead);
    EXPECT_GT(bytesRead, 4) << "line 2 was never reached";
    EXPECT_LT(bytesRead, static_cast<std::int64_t>(input.size())) << "the line fitted";
    const std::string output = readFileBytes(folder_.file("out"));
    EXPECT_EQ(static_cast<std::int64_t>(output.size()), bytesRead);
    EXPECT_TRUE(output == input.substr(0, output.size())) << "the output is no copy of the input";
}

// Memory running out in the middle of the body, on the program thread or on
// another thread of the process (a host thread: the window's, the display
// loop's). Either way one box is shown and the process ends with exit code
// 0, at once: no thread waits for another, and only the program thread,
// which owns the channels, hands their written bytes over.
namespace {

// An allocation no system can meet: the new-handler runs at once.
void allocateTheImpossible() {
    void* bytes = ::operator new (std::size_t{1} << 62);
    ::operator delete(bytes);
}

std::string meshInput(int vertices) {
    std::string body;
    for (int i = 0; i < vertices * 3; ++i) {
        body += ply::floatWord(static_cast<float>(i), ply::Order::big);
    }
    body += '\x03' + ply::word(0, ply::Order::big) + ply::word(1, ply::Order::big) +
            ply::word(2, ply::Order::big);
    return ply::meshHeader("format binary_big_endian 1.0", vertices, 1) + body;
}

// Converts "in" into "out" on this thread over the files, whose hooks run
// out of memory somewhere; the box must end the process before the
// conversion ends.
[[noreturn]] void convertUntilTheBoxEndsIt(HookedFileSystem& files) {
    Rig rig(files);
    installOutOfMemoryHandler(rig.errors);
    queueLine(rig.keys, "in");
    queueLine(rig.keys, "out");
    ::alarm(watchdogSeconds);
    try {
        runConversion(rig.context);
    } catch (const ProgramThreadStop&) {
    }
    std::fprintf(stderr, "the conversion ended without running out of memory\n");
    std::_Exit(1);
}

// The program thread runs out as it writes its first block of the body,
// while the reading thread is held inside a read ahead: the box's flush
// waits for that read rather than meet its handle in use.
[[noreturn]] void runOutOnTheProgramThreadMidBody() {
    HookedFileSystem files;
    int bodyReads = 0;
    files.beforeRead = [&bodyReads](const HookedFileSystem::Read& read) {
        if (isBodyRead(read) && ++bodyReads == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return FileFault::none;
    };
    files.beforeWrite = [](std::int64_t, std::int64_t length) {
        if (length >= 65536) {
            allocateTheImpossible();
        }
    };
    convertUntilTheBoxEndsIt(files);
}

// The reading thread runs out inside a read ahead of the body: its box ends
// the process, and it leaves the channels to the program thread.
[[noreturn]] void runOutOnTheReadingThreadMidBody() {
    HookedFileSystem files;
    files.beforeRead = [](const HookedFileSystem::Read& read) {
        if (isBodyRead(read)) {
            allocateTheImpossible();
        }
        return FileFault::none;
    };
    convertUntilTheBoxEndsIt(files);
}

// The conversion is held inside its first body read (the program thread
// waiting for it) while this thread runs out: the box must not wait for
// them, nor touch their channels.
[[noreturn]] void runOutOnAnotherThreadMidBody() {
    HookedFileSystem files;
    std::mutex mutex;
    std::condition_variable changed;
    bool inBody = false;
    files.beforeRead = [&](const HookedFileSystem::Read& read) {
        if (isBodyRead(read)) {
            std::unique_lock lock(mutex);
            inBody = true;
            changed.notify_all();
            changed.wait(lock, [] { return false; }); // held until the process ends
        }
        return FileFault::none;
    };
    Rig rig(files);
    installOutOfMemoryHandler(rig.errors);
    queueLine(rig.keys, "in");
    queueLine(rig.keys, "out");
    ::alarm(watchdogSeconds);
    std::thread program([&] {
        try {
            runConversion(rig.context);
        } catch (const ProgramThreadStop&) {
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inBody; });
    }
    allocateTheImpossible();
    std::fprintf(stderr, "the allocation was met\n");
    std::_Exit(1);
}

} // namespace

// The body is several blocks long, so that blocks are read ahead while the
// first is written.
constexpr int bodyVertices = 100000;

TEST(OutOfMemoryMidBodyDeathTest, OnTheProgramThreadTheBoxEndsTheRunAndTheHeaderIsKept) {
    if (addressSpaceReserved) {
        GTEST_SKIP() << "a sanitizer's allocator ends the process itself, without the new-handler";
    }
    CurrentFolder folder;
    writeFileBytes(folder.file("in"), meshInput(bodyVertices));
    EXPECT_EXIT(runOutOnTheProgramThreadMidBody(), ::testing::ExitedWithCode(0),
                "Critical Error #1: Out of memory");
    const std::string header = ply::meshHeader("format binary_little_endian 1.0", bodyVertices, 1);
    EXPECT_EQ(readFileBytes(folder.file("out")), header);
}

TEST(OutOfMemoryMidBodyDeathTest, OnTheReadingThreadTheBoxEndsTheProcess) {
    if (addressSpaceReserved) {
        GTEST_SKIP() << "a sanitizer's allocator ends the process itself, without the new-handler";
    }
    CurrentFolder folder;
    writeFileBytes(folder.file("in"), meshInput(bodyVertices));
    EXPECT_EXIT(runOutOnTheReadingThreadMidBody(), ::testing::ExitedWithCode(0),
                "Critical Error #1: Out of memory");
}

TEST(OutOfMemoryMidBodyDeathTest, OnAnotherThreadTheBoxEndsTheProcessWithoutWaiting) {
    if (addressSpaceReserved) {
        GTEST_SKIP() << "a sanitizer's allocator ends the process itself, without the new-handler";
    }
    CurrentFolder folder;
    writeFileBytes(folder.file("in"), meshInput(1000));
    EXPECT_EXIT(runOutOnAnotherThreadMidBody(), ::testing::ExitedWithCode(0),
                "Critical Error #1: Out of memory");
}

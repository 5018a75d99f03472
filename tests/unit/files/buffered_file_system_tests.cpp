// The buffered channels promise what the unbuffered ones do: the same bytes
// read, the same positions, the same files, and every failure of a write
// raised by the step that hands the bytes to the system.

#include "channel_fixture.h"
#include "memory_file_system.h"

#include "files/buffered_file_system.h"
#include "files/byte_file.h"
#include "files/file_channel.h"
#include "files/work_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <time.h>

#include <malloc.h>
#include <stdlib.h>

namespace filetest {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "plyswap-buffers-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!root_.empty()) {
            fs::remove_all(root_, ignored);
        }
    }
    bool ready() const { return !root_.empty(); }
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs one fixed random mix of reads, writes, flushes and reopens on one
// file through the given channels and tells everything a caller could see:
// each read's bytes, each position and end flag, each error, and the file;
// one line per step.
std::vector<std::string> runMix(FileSystem& files, const std::string& path,
                                const std::vector<std::string>& spellings, unsigned seed) {
    std::mt19937 random(seed);
    const auto below = [&](int bound) { return static_cast<int>(random() % bound); };
    {
        std::ofstream initial(path, std::ios::binary | std::ios::trunc);
        for (int index = 0; index < 50; ++index) {
            initial.put(static_cast<char>('A' + below(26)));
        }
    }

    ErrorFixture state;
    ChannelTable table{state.errors, files};
    const auto numberOf = [](std::size_t index) { return static_cast<ChannelNumber>(12 + index); };
    for (std::size_t index = 0; index < spellings.size(); ++index) {
        openChannel(table, TextValue(spellings[index]), numberOf(index));
    }

    std::vector<std::string> seen;
    for (int step = 0; step < 20000; ++step) {
        std::ostringstream line;
        const std::size_t index =
            static_cast<std::size_t>(below(static_cast<int>(spellings.size())));
        const ChannelNumber number = numberOf(index);
        // Mostly near the start, now and then far out to leave gaps.
        const std::int64_t position = below(10) == 0 ? 1 + below(400) : 1 + below(90);
        FixedText block(below(2) == 0 ? 1 : 4);
        const int action = below(100);
        if (action < 45) {
            readAt(table, number, position, block);
            line << 'r' << number << '@' << position << '=' << textOf(block);
        } else if (action < 92) {
            for (std::int32_t byte = 0; byte < block.length(); ++byte) {
                block.data()[byte] = static_cast<std::uint8_t>('a' + below(26));
            }
            writeAt(table, number, position, block);
            line << 'w' << number << '@' << position;
        } else if (action < 97) {
            flushAllChannels(table);
            line << 'f';
        } else {
            closeChannel(table, number);
            openChannel(table, TextValue(spellings[index]), number);
            line << 'c' << number;
        }
        const FileChannel& channel = *table.channels.at(number - 1);
        line << ' ' << channel.position << (channel.atEnd ? 'E' : '-') << state.pending();
        seen.push_back(line.str());
    }
    closeAllChannels(table);
    seen.push_back("file " + contentsOf(path) + " error " + std::to_string(state.pending()));
    return seen;
}

// Names the first step where the two runs part, rather than the whole runs.
void expectSameRun(const std::vector<std::string>& actual,
                   const std::vector<std::string>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (parted.first != actual.end()) {
        ADD_FAILURE() << "step " << (parted.first - actual.begin()) << ": " << *parted.first
                      << "\nexpected: " << *parted.second;
    }
}

struct Mix {
    const char* what;
    std::vector<std::string> names;
};

TEST(BufferedFileSystem, GivesWhatUnbufferedChannelsGiveForARandomMix) {
    TempFolder folder;
    ASSERT_TRUE(folder.ready());
    const std::string path = folder.path("mix.ply");
    const Mix mixes[] = {
        {"one channel", {path}},
        {"two channels", {path, folder.path(".\\mix.ply")}},
    };
    BufferedFileSystem smallBuffers(unbufferedPosixFileSystem(), 16);
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.what);
        const auto expected = runMix(unbufferedPosixFileSystem(), path, mix.names, 1234);
        expectSameRun(runMix(smallBuffers, path, mix.names, 1234), expected);
        expectSameRun(runMix(posixFileSystem(), path, mix.names, 1234), expected);
    }
}

// The bytes are held until some step hands them over; that step raises the
// failure, the bytes that fit stay in the file, and the rest are dropped.
TEST(BufferedFileSystem, AFailedHandOverRaisesAtTheStepThatHandsTheBytesOver) {
    struct Case {
        const char* step;
        std::function<void(ChannelTable&)> handOver;
        std::vector<ChannelNumber> stillOpen = {12, 13};
    };
    const Case cases[] = {
        {"a write that does not join the held bytes",
         [](ChannelTable& table) { writeAt(table, 13, 40, blockOf("efgh")); }},
        {"a write that overflows the buffer",
         [](ChannelTable& table) {
             writeAt(table, 13, 5, blockOf("efgh"));
             writeAt(table, 13, 9, blockOf("ijkl"));
         }},
        {"a block as large as the buffer",
         [](ChannelTable& table) { writeAt(table, 13, 5, blockOf("efghijkl")); }},
        {"a read of held bytes",
         [](ChannelTable& table) {
             FixedText block(1);
             readAt(table, 13, 2, block);
         }},
        {"a read on another channel to the file",
         [](ChannelTable& table) {
             FixedText block(1);
             readAt(table, 12, 1, block);
         }},
        {"a close", [](ChannelTable& table) { closeChannel(table, 13); }, {12}},
        {"closing all", [](ChannelTable& table) { closeAllChannels(table); }, {}},
        {"flushing all", [](ChannelTable& table) { flushAllChannels(table); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ErrorFixture state;
        MemoryFileSystem memory;
        BufferedFileSystem files(memory, 8);
        ChannelTable table{state.errors, files};
        MemoryFile& file = memory.file("out");
        file.bytes.assign({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
        file.sizeLimit = 3; // takes three bytes, then refuses
        file.sizeFault = FileFault::accessDenied;
        openChannel(table, "out", 12);
        openChannel(table, "out", 13);
        FixedText block(4);
        readAt(table, 12, 1, block); // the start of the file is read ahead

        writeAt(table, 13, 1, blockOf("abcd"));
        ASSERT_EQ(state.pending(), 0);
        c.handOver(table);
        EXPECT_EQ(state.pending(), errorNumber::permissionDenied);
        EXPECT_EQ(file.text(), "abc3456789");
        for (ChannelNumber number : {12, 13}) {
            const bool open = std::count(c.stillOpen.begin(), c.stillOpen.end(), number) > 0;
            EXPECT_EQ(table.isOpen(number), open) << number;
        }

        state.clear();
        if (!table.isOpen(12)) {
            openChannel(table, "out", 12);
        }
        readAt(table, 12, 1, block);
        EXPECT_EQ(textOf(block), "abc3") << "reads give the file, not the bytes that failed";
        flushAllChannels(table);
        closeAllChannels(table);
        EXPECT_EQ(state.pending(), 0) << "dropped bytes are not reported again";
        EXPECT_EQ(file.text(), "abc3456789");
    }
}

TEST(BufferedFileSystem, FlushingAllHandsBytesOverWhileAnErrorIsPending) {
    ErrorFixture state;
    MemoryFileSystem memory;
    BufferedFileSystem files(memory, 8);
    ChannelTable table{state.errors, files};
    openChannel(table, "a", 12);
    openChannel(table, "b", 13);
    writeAt(table, 12, 1, blockOf("1234"));
    writeAt(table, 13, 3, blockOf("5678"));
    memory.file("b").sizeLimit = 4;

    raiseError(state.errors, errorNumber::illegalFunctionCall);
    closeAllChannels(table);
    EXPECT_TRUE(table.isOpen(12) && table.isOpen(13));
    flushAllChannels(table);
    EXPECT_EQ(memory.file("a").text(), "1234");
    EXPECT_EQ(memory.file("b").text(), std::string("\0\0"
                                                   "56",
                                                   4));
    EXPECT_EQ(state.pending(), errorNumber::illegalFunctionCall);
}

TEST(BufferedFileSystem, SmallSequentialTransfersTakeFewSystemCalls) {
    ErrorFixture state;
    MemoryFileSystem memory;
    BufferedFileSystem files(memory, 64);
    ChannelTable table{state.errors, files};
    memory.file("in").bytes.assign(1000, 'i');
    openChannel(table, "in", 12);
    openChannel(table, "out", 13);
    FixedText byte(1);
    for (std::int64_t position = 1; position <= 1000; ++position) {
        readAt(table, 12, position, byte);
        writeAt(table, 13, position, byte);
    }
    closeAllChannels(table);
    EXPECT_EQ(memory.file("out").bytes, memory.file("in").bytes);
    EXPECT_LE(memory.file("in").readCalls, 1000 / 64 + 1);
    EXPECT_LE(memory.file("out").writeCalls, 1000 / 64 + 1);
    EXPECT_LE(memory.file("out").largestWrite, 64) << "no more is held than the buffer takes";
}

// Puts four bytes where the next run's room starts plus four, and tells
// when it has been given its room.
struct FillingWork final : WorkWhileWriting {
    bool run(std::int64_t runStart, MemoryRun nextRoom, bool /*follows*/) override {
        start = runStart;
        room = nextRoom;
        std::copy_n("WXYZ", 4, nextRoom.bytes + 4);
        const std::lock_guard lock(mutex);
        ran = true;
        ranNow.notify_all();
        return false;
    }
    // Whether run was called within the time given.
    bool ranWithin(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return ranNow.wait_for(lock, limit, [this] { return ran; });
    }

    std::int64_t start = -1;
    MemoryRun room;
    std::mutex mutex;
    std::condition_variable ranNow;
    bool ran = false;
};

// Channels with 8-byte buffers over files in memory, whose work runs on the
// work thread while full runs go to the system.
class WorkWhileWritingChannels : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WorkThread::worthHaving()) {
            GTEST_SKIP() << "one processor: full runs go to the system on the program thread";
        }
    }

    ErrorFixture state;
    MemoryFileSystem memory;
    FillingWork work;
    BufferedFileSystem files{memory, 8};
    ChannelTable table{state.errors, files};
};

// A full run goes to the system while the program does the file's work: the
// work gets the next run's room before the run has reached the file, and
// what it put there counts once the channel names it as written.
TEST_F(WorkWhileWritingChannels, FillTheNextRunWhileAFullRunGoesToTheSystem) {
    bool workCameFirst = false;
    memory.file("out").beforeWrite = [&] {
        workCameFirst = work.ranWithin(std::chrono::seconds(10));
    };
    openChannel(table, "out", 13);
    setWorkWhileWriting(table, 13, &work);

    writeAt(table, 13, 1, blockOf("abcd"));
    writeAt(table, 13, 5, blockOf("efgh"));
    writeAt(table, 13, 9, blockOf("ijkl")); // the run is full: it goes over
    EXPECT_TRUE(workCameFirst) << "the run reached the file before the work had its room";
    EXPECT_EQ(memory.file("out").text(), "abcdefgh") << "handed over within the write";
    EXPECT_EQ(work.start, 8);
    EXPECT_EQ(work.room.length, 8);

    const MemoryRun room = roomForBytes(table, 13, 13);
    EXPECT_EQ(room.bytes, work.room.bytes + 4);
    putBytes(table, 13, 13, 4);
    closeAllChannels(table);
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(memory.file("out").text(), "abcdefghijklWXYZ");
}

// The run that went over while the work ran failed: the write that handed
// it over raises the failure, as it would have without the work, and the
// bytes that reached the file stay.
TEST_F(WorkWhileWritingChannels, RaiseAFailedRunHandedOverMeanwhileAtItsWrite) {
    MemoryFile& out = memory.file("out");
    out.sizeLimit = 6;
    out.sizeFault = FileFault::accessDenied;
    openChannel(table, "out", 13);
    setWorkWhileWriting(table, 13, &work);

    writeAt(table, 13, 1, blockOf("abcd"));
    writeAt(table, 13, 5, blockOf("efgh"));
    ASSERT_EQ(state.pending(), 0);
    writeAt(table, 13, 9, blockOf("ijkl"));
    EXPECT_TRUE(work.ran);
    EXPECT_EQ(state.pending(), errorNumber::permissionDenied);
    EXPECT_EQ(out.text(), "abcdef");
}

// Work that takes a few milliseconds, as a slow read of the input would,
// and uses no processor meanwhile.
struct SlowWork final : WorkWhileWriting {
    bool run(std::int64_t, MemoryRun room, bool) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        room.bytes[0] = 1;
        return true;
    }
};

double processorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The two sides of a hand-over wait for each other asleep: while the work
// thread is busy with slow work, and while it has nothing to do, neither
// thread uses the processor. A side that spun or yielded while it waited
// would use it all that time, and take it from the other thread on a busy
// machine.
TEST(WorkThreadTest, BothSidesWaitAsleep) {
    SlowWork work;
    WorkThread thread;
    std::uint8_t bytes[4] = {};
    constexpr int handOvers = 100;
    const double before = processorSeconds();
    for (int i = 0; i < handOvers; ++i) {
        bytes[0] = 0;
        ASSERT_TRUE(thread.give(work, 0, {bytes, 4}, false));
        thread.takeOldest(); // the caller waits 3 ms
        ASSERT_EQ(bytes[0], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the thread idles meanwhile
    }
    // About 400 ms of waiting on both sides and 10 to 50 ms of work (the
    // latter under the sanitizers); had each side looked for the other for
    // half a millisecond before it slept, the run would have used 100 ms more.
    const double used = processorSeconds() - before;
    EXPECT_LT(used, 0.08) << used << " s of processor time";
}

// The bytes held from a position reach at least half a buffer ahead (or the
// end of the file), wherever the read-ahead stood: a sweep is never cut to
// a sliver by the edge of the last read.
TEST(BufferedFileSystem, HeldBytesReachHalfABufferAhead) {
    TempFolder folder;
    ASSERT_TRUE(folder.ready());
    constexpr std::int64_t size = 6 << 20;
    std::string contents(static_cast<std::size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i) {
        contents[static_cast<std::size_t>(i)] = static_cast<char>((i * 7919) >> 5);
    }
    std::ofstream(folder.path("in.ply"), std::ios::binary) << contents;
    ErrorFixture state;
    ChannelTable table{state.errors, posixFileSystem()};
    openChannel(table, TextValue(folder.path("in.ply")), 12);
    FixedText word(4);
    readAt(table, 12, 1, word);

    constexpr std::int64_t buffer = BufferedFileSystem::defaultBufferBytes;
    for (const std::int64_t offset :
         {std::int64_t{0}, buffer / 2 + 3, (std::int64_t{4} << 20) - 100, std::int64_t{5} << 20,
          size - 10}) {
        SCOPED_TRACE(offset);
        const MemoryRun held = heldBytes(table, 12, offset + 1);
        ASSERT_GE(held.length, std::min(buffer / 2, size - offset));
        ASSERT_LE(held.length, size - offset);
        const std::string_view bytes(reinterpret_cast<const char*>(held.bytes),
                                     static_cast<std::size_t>(held.length));
        EXPECT_TRUE(bytes == std::string_view(contents).substr(static_cast<std::size_t>(offset),
                                                               bytes.size()));
    }
    readAt(table, 12, size - 1, word);
    EXPECT_EQ(textOf(word), contents.substr(size - 2) + std::string(2, '\0'));
    closeAllChannels(table);
    EXPECT_EQ(state.pending(), 0);
}

// Memory in use, from the allocator's own count; nothing with tools that
// replace the allocator.
std::size_t bytesInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(BufferedFileSystem, MemoryStaysFlatWhateverTheFileSize) {
    TempFolder folder;
    ASSERT_TRUE(folder.ready());
    ErrorFixture state;
    ChannelTable table{state.errors, posixFileSystem()};
    openChannel(table, TextValue(folder.path("in.ply")), 12);
    openChannel(table, TextValue(folder.path("out.ply")), 13);
    FixedText word = blockOf("abcd");
    const auto copyWords = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t position = from; position < to; position += 4) {
            writeAt(table, 12, position, word);
        }
        for (std::int64_t position = from; position < to; position += 4) {
            readAt(table, 12, position, word);
            writeAt(table, 13, position, word);
        }
    };
    copyWords(1, 4096);
    const std::size_t before = bytesInUse();
    copyWords(4097, 4 << 20);
    EXPECT_EQ(bytesInUse(), before);
    closeAllChannels(table);
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(fs::file_size(folder.path("out.ply")), std::uintmax_t{4} << 20);
}

} // namespace
} // namespace filetest

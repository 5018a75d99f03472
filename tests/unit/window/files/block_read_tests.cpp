// A channel read ahead of the program thread: blocks are read on a thread of
// their own while another file is written; any other call stops the reading
// first, so that a flush, a close or a step's read never meets the handle in
// use; a failed read is held for the steps' read. Run once straight to the
// files and once through small buffers.

#include "channel_fixture.h"
#include "memory_file_system.h"

#include "window/files/buffered_file_system.h"
#include "window/files/file_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filetest {
namespace {

// Channels over memory files, straight to them or through small buffers.
struct OwnChannels {
    explicit OwnChannels(bool buffered)
        : channels(errors.errors, buffered ? static_cast<FileSystem&>(bufferedFiles) : files) {}

    ErrorFixture errors;
    MemoryFileSystem files;
    BufferedFileSystem bufferedFiles{files, 8};
    ChannelTable channels;
};

class BlockReads : public ::testing::TestWithParam<bool> {
protected:
    void open(const std::string& name, ChannelNumber number, FileUse use) {
        openChannel(table, TextValue(name), number, use);
        ASSERT_EQ(state.pending(), 0);
    }

    OwnChannels own{GetParam()};
    ErrorFixture& state = own.errors;
    MemoryFileSystem& memory = own.files;
    ChannelTable& table = own.channels;
};

INSTANTIATE_TEST_SUITE_P(FileChannel, BlockReads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Buffered" : "Direct"; });

// Holds the second read of the input on the reading thread until released,
// and notes, for every read and every write, whether that read was released
// by then and on which thread it ran.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;         // under mutex
    bool entered = false;  // under mutex: the second read is being held
    bool released = false; // under mutex
    struct Transfer {
        char kind; // 'r' or 'w'
        bool afterRelease;
        std::thread::id thread;
    };
    std::vector<Transfer> transfers; // under mutex

    void note(char kind) {
        std::unique_lock lock(mutex);
        transfers.push_back({kind, released, std::this_thread::get_id()});
        if (kind == 'r' && ++reads == 2) {
            entered = true;
            changed.notify_all();
            // A wrong wait elsewhere would hold the test here for good: the
            // gate opens by itself after a while.
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
        }
    }
    void awaitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

std::string bytesOf(const std::uint8_t* bytes, std::int64_t length) {
    return std::string(bytes, bytes + length);
}

TEST_P(BlockReads, AnotherFileIsWrittenWhileBlocksAreReadAndAnyOtherCallStopsTheReading) {
    memory.file("in").bytes.assign(64, 'i');
    ReadGate gate;
    memory.file("in").beforeRead = [&gate] { gate.note('r'); };
    memory.file("out").beforeWrite = [&gate] { gate.note('w'); };
    open("in", 12, FileUse::input);
    open("out", 13, FileUse::output);

    ASSERT_TRUE(startReadingAhead(table, 12, 1, 16, 8));
    const AheadBlock block = takeAheadBlock(table, 1);
    EXPECT_EQ(block.offset, 0);
    ASSERT_EQ(block.length, 16);
    EXPECT_EQ(bytesOf(block.bytes, 16), std::string(16, 'i'));
    // The room in front is the caller's while it holds the block.
    std::fill_n(block.bytes - 8, 8, std::uint8_t{'r'});
    gate.awaitEntered();
    const std::string converted(16, 'c');
    EXPECT_TRUE(
        writeBlock(table, 13, 1, reinterpret_cast<const std::uint8_t*>(converted.data()), 16));
    blockTaken(table, 12, 1, 16);
    EXPECT_TRUE(readingAhead(table));

    // A step's read of the same channel comes after the read in flight,
    // however late it ends, and stops the reading.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.release();
    });
    FixedText value(4);
    readAt(table, 12, 17, value);
    opener.join();
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(textOf(value), "iiii");
    EXPECT_FALSE(readingAhead(table));
    closeAllChannels(table);
    EXPECT_EQ(memory.file("out").text(), converted);

    // Two reads ahead (the second held), the other file's write while it
    // was held, then the step's read once it was done.
    ASSERT_EQ(gate.transfers.size(), 4u);
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_EQ(gate.transfers[0].kind, 'r');
    EXPECT_NE(gate.transfers[0].thread, self) << "read in line";
    EXPECT_EQ(gate.transfers[1].kind, 'r');
    EXPECT_NE(gate.transfers[1].thread, self) << "read in line";
    EXPECT_EQ(gate.transfers[2].kind, 'w');
    EXPECT_FALSE(gate.transfers[2].afterRelease) << "the write waited for the read";
    EXPECT_EQ(gate.transfers[3].kind, 'r');
    EXPECT_EQ(gate.transfers[3].thread, self);
    EXPECT_TRUE(gate.transfers[3].afterRelease) << "the step's read did not wait for the read";
}

// Blocks come in order through a ring smaller than the file, up to the one
// the end cuts short and then none, each with its offset; a read that fails stops the reading and
// holds its fault for the steps' read at the position given, not met again
// even once the file reads well.
TEST_P(BlockReads, BlocksComeInOrderToTheEndAndAFailedReadIsHeldForTheSteps) {
    struct Case {
        const char* name;
        int failingRead; // 1-based; 0: none
        std::vector<std::int64_t> blocks;
    };
    const Case cases[] = {
        {"whole file", 0, {16, 16, 16, 6, 0}},
        {"fifth read fails", 5, {16, 16, 16, 16, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnChannels own(GetParam());
        ErrorFixture& errors = own.errors;
        MemoryFileSystem& files = own.files;
        ChannelTable& channels = own.channels;
        MemoryFile& in = files.file("in");
        const int size = c.failingRead != 0 ? 80 : 54;
        for (int i = 0; i < size; ++i) {
            in.bytes.push_back(static_cast<std::uint8_t>('A' + i % 26));
        }
        int reads = 0;
        in.beforeRead = [&] {
            if (++reads == c.failingRead) {
                in.readFault = FileFault::accessDenied;
            }
        };
        openChannel(channels, TextValue("in"), 12, FileUse::input);

        ASSERT_TRUE(startReadingAhead(channels, 12, 1, 16, 0));
        std::int64_t offset = 0;
        for (const std::int64_t expected : c.blocks) {
            const AheadBlock block = takeAheadBlock(channels, 1 + offset);
            ASSERT_EQ(block.length, expected) << "at " << offset;
            if (expected <= 0) {
                EXPECT_EQ(block.bytes, nullptr);
                break;
            }
            EXPECT_EQ(block.offset, offset);
            EXPECT_EQ(bytesOf(block.bytes, expected),
                      std::string(in.bytes.begin() + offset, in.bytes.begin() + offset + expected));
            offset += expected;
        }
        in.readFault = FileFault::none;
        in.beforeRead = nullptr;
        stopReadingAhead(channels);
        FixedText value(4);
        readAt(channels, 12, 1 + offset, value);
        EXPECT_EQ(errors.pending(), c.failingRead != 0 ? errorNumber::permissionDenied : 0);
        errors.clear();
        closeAllChannels(channels);
    }
}

// Where a plain read would raise, or the file is the other channel's too,
// nothing is read ahead: the caller reads in line.
TEST_P(BlockReads, NothingIsReadAheadWhereAPlainReadWouldRaiseOrTheFileIsShared) {
    enum class Setting { sameFileTwice, writeOnly, errorPending };
    for (const Setting setting :
         {Setting::sameFileTwice, Setting::writeOnly, Setting::errorPending}) {
        SCOPED_TRACE(static_cast<int>(setting));
        OwnChannels own(GetParam());
        ErrorFixture& errors = own.errors;
        MemoryFileSystem& files = own.files;
        ChannelTable& channels = own.channels;
        MemoryFile& in = files.file("in");
        in.bytes.assign(32, 'x');
        in.mayRead = setting != Setting::writeOnly;
        openChannel(channels, TextValue("in"), 12, FileUse::input);
        if (setting == Setting::sameFileTwice) {
            openChannel(channels, TextValue("in"), 13, FileUse::output);
        }
        if (setting == Setting::errorPending) {
            raiseError(errors.errors, errorNumber::overflow);
        }
        EXPECT_FALSE(startReadingAhead(channels, 12, 1, 16, 0));
        EXPECT_FALSE(readingAhead(channels));
        EXPECT_EQ(in.readCalls, 0);
        errors.clear();
        closeAllChannels(channels);
    }
}

} // namespace
} // namespace filetest

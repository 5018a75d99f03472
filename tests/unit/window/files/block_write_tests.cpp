// A block written behind the program thread: it goes on a thread of its
// own while another file is read, and nothing else touches the channels
// until it has landed, so that a flush, a close or a step's write never
// meets the handle in use. Run once straight to the files and once through
// small buffers.

#include "channel_fixture.h"
#include "memory_file_system.h"

#include "window/files/buffered_file_system.h"
#include "window/files/file_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filetest {
namespace {

class BlockWrites : public ::testing::TestWithParam<bool> {
protected:
    FileSystem& files() { return GetParam() ? static_cast<FileSystem&>(bufferedFiles) : memory; }
    void open(const std::string& name, ChannelNumber number, FileUse use) {
        openChannel(table, TextValue(name), number, use);
        ASSERT_EQ(state.pending(), 0);
    }

    ErrorFixture state;
    MemoryFileSystem memory;
    BufferedFileSystem bufferedFiles{memory, 8};
    ChannelTable table{state.errors, files()};
};

INSTANTIATE_TEST_SUITE_P(FileChannel, BlockWrites, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Buffered" : "Direct"; });

// Holds the first write on the writing thread until released, and notes,
// for every write, whether the first was released by then and on which
// thread it ran.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;                 // under mutex: the block's write is being held
    bool released = false;                // under mutex
    std::vector<bool> releasedAtWrite;    // under mutex
    std::vector<std::thread::id> writers; // under mutex

    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(mutex);
            writers.push_back(std::this_thread::get_id());
            releasedAtWrite.push_back(released);
            if (!entered) {
                entered = true;
                changed.notify_all();
                // A wrong wait elsewhere would hold the test here for good:
                // the gate opens by itself after a while.
                changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            }
        };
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

TEST_P(BlockWrites, AnotherFileIsReadWhileTheBlockIsWrittenAndEveryOtherCallWaitsForIt) {
    const std::string block(64, 'b');
    memory.file("in").bytes.assign(40, 'i');
    WriteGate gate;
    memory.file("out").beforeWrite = gate.hook();
    open("in", 12, FileUse::input);
    open("out", 13, FileUse::output);

    ASSERT_TRUE(
        startBlockWrite(table, 13, 1, reinterpret_cast<const std::uint8_t*>(block.data()), 64));
    gate.awaitEntered();
    std::uint8_t read[40] = {};
    EXPECT_EQ(readBlock(table, 12, 1, read, 40), 40);
    {
        const std::lock_guard lock(gate.mutex);
        EXPECT_FALSE(gate.released) << "the read waited for the block";
    }

    // A step's write of the same channel comes after the block, however
    // late the block lands.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.release();
    });
    FixedText tail = blockOf("tail");
    writeAt(table, 13, 65, tail);
    opener.join();
    EXPECT_EQ(state.pending(), 0);
    EXPECT_TRUE(blockWriteLanded(table));
    closeAllChannels(table);

    EXPECT_EQ(memory.file("out").text(), block + "tail");
    ASSERT_EQ(gate.writers.size(), 2u);
    EXPECT_NE(gate.writers[0], std::this_thread::get_id()) << "the block was written in line";
    EXPECT_EQ(gate.writers[1], std::this_thread::get_id());
    EXPECT_TRUE(gate.releasedAtWrite[1]) << "the step's write did not wait for the block";
}

// What comes of a block: it lands, it fails (the caller then makes its
// writes again by steps, so nothing is raised), or it cannot go behind at
// all (the caller writes it itself).
TEST_P(BlockWrites, ABlockLandsFailsQuietlyOrIsLeftToTheCaller) {
    enum class Setting { plain, diskFull, sameFileTwice, readOnly, errorPending };
    struct Case {
        const char* name;
        Setting setting;
        bool started;
        bool landed;
        const char* file; // the output afterwards
    };
    const Case cases[] = {
        {"lands", Setting::plain, true, true, "0123456789abcdef"},
        {"disk full", Setting::diskFull, true, false, "0123456789"},
        {"in place", Setting::sameFileTwice, false, false, "old"},
        {"read only", Setting::readOnly, false, false, "old"},
        {"error pending", Setting::errorPending, false, false, "old"},
    };
    const std::string block = "0123456789abcdef";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorFixture errors;
        MemoryFileSystem files;
        BufferedFileSystem buffered{files, 8};
        ChannelTable channels{errors.errors,
                              GetParam() ? static_cast<FileSystem&>(buffered) : files};
        MemoryFile& out = files.file("out");
        out.bytes = {'o', 'l', 'd'};
        out.mayWrite = c.setting != Setting::readOnly;
        if (c.setting == Setting::diskFull) {
            out.bytes.clear();
            out.sizeLimit = 10;
        }
        openChannel(channels, TextValue("out"), 13, FileUse::output);
        if (c.setting == Setting::sameFileTwice) {
            openChannel(channels, TextValue("out"), 12, FileUse::input);
        }
        if (c.setting == Setting::errorPending) {
            raiseError(errors.errors, errorNumber::overflow);
        }
        ASSERT_EQ(errors.pending(), c.setting == Setting::errorPending ? errorNumber::overflow : 0);

        EXPECT_EQ(startBlockWrite(channels, 13, 1,
                                  reinterpret_cast<const std::uint8_t*>(block.data()), 16),
                  c.started);
        EXPECT_EQ(blockWriteLanded(channels), c.landed);
        if (c.landed) {
            EXPECT_EQ(channels.channels[12]->position, 16);
        }
        errors.clear();
        closeAllChannels(channels);
        EXPECT_EQ(errors.pending(), 0);
        EXPECT_EQ(out.text(), c.file);
    }
}

} // namespace
} // namespace filetest

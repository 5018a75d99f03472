// The buffered channels promise what the unbuffered ones do: the same bytes
// read, the same positions, the same files, and every failure of a write
// raised by the step that hands the bytes to the system.

#include "channel_fixture.h"
#include "memory_file_system.h"

#include "window/files/buffered_file_system.h"
#include "window/files/byte_file.h"
#include "window/files/file_channel.h"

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

// Exercises channels over write-holding, read-ahead buffers in two settings. Real files in a
// temporary folder serve the replay of one seeded mix, whose step logs are compared between
// unbuffered and buffered systems, and the memory measurement. MemoryFileSystem serves the rest,
// where a size limit makes a write fail partway and counters tell how many transfers were made.
// Written bytes may stay in a buffer after the call returns, so file contents are looked at after
// a step that hands them over, such as a flush or a close.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "plyswap-buffers-XXXXXX").string();
        // mkdtemp puts the unique name over the X's in place, so pattern has to be a writable
        // string. On failure root_ stays empty, which ready() reports.
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        // An empty root_ means no folder was made, so there is nothing to remove. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        if (!root_.empty()) {
            fs::remove_all(root_, ignored);
        }
    }
    // Tests assert this before calling path(): with an empty root_ the joined name would be
    // relative and land in the current directory.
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
    // The standard fixes the numbers mt19937 yields for a seed, and no draw below depends on what
    // a read returned. Runs with equal seeds and equally many spellings therefore take identical
    // steps, whichever file system is under them.
    std::mt19937 random(seed);
    const auto below = [&](int bound) { return static_cast<int>(random() % bound); };
    {
        // Truncating gives each run the same 50 starting letters whatever the previous run left
        // behind. The enclosing braces close the stream, so the letters are in the file before a
        // channel opens it.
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
        // Lengths of one and four bytes make neighbouring transfers overlap, join or cross a
        // buffer's edge at varying points.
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
        // Channel numbers count from one and slots from zero, so channel 12 sits in slot 11. The
        // error is not cleared between steps, so once raised it shows in the lines that follow
        // too.
        line << ' ' << channel.position << '-' << state.pending();
        seen.push_back(line.str());
    }
    // Closing comes before contentsOf, which opens the file separately and would miss bytes still
    // held in a buffer. An error raised by this last hand-over is caught in the final line.
    closeAllChannels(table);
    seen.push_back("file " + contentsOf(path) + " error " + std::to_string(state.pending()));
    return seen;
}

// Names the first step where the two runs part, rather than the whole runs.
void expectSameRun(const std::vector<std::string>& actual,
                   const std::vector<std::string>& expected) {
    // The three-iterator mismatch below reads as many elements from expected as actual has, so
    // unequal sizes must end the function here.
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
    // Sixteen bytes is far less than the usual 90-byte range of positions, so the mix keeps
    // running over the buffer's edges.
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
        // Applies to the cases that name no list of their own; those that close channels give the
        // numbers that remain open.
        std::vector<ChannelNumber> stillOpen = {12, 13};
    };
    const Case cases[] = {
        {"a write that does not join the held bytes",
         [](ChannelTable& table) { writeAt(table, 13, 40, blockOf("efgh")); }},
        {"a write that overflows the buffer",
         [](ChannelTable& table) {
             // This joins the held "abcd" and fills the eight bytes exactly, so the next write
             // finds no room and forces the hand-over.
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
        // The limit stops writes, not the ten bytes already there: handing over "abcd" puts down
        // "abc", refuses the "d" and leaves "3456789" as it was.
        file.sizeLimit = 3; // takes three bytes, then refuses
        file.sizeFault = FileFault::accessDenied;
        openChannel(table, "out", 12);
        openChannel(table, "out", 13);
        FixedText block(4);
        // Channel 12 now has the old "0123" in its buffer, so the read after the failure also
        // shows that this copy was not served again.
        readAt(table, 12, 1, block); // the start of the file is read ahead

        writeAt(table, 13, 1, blockOf("abcd"));
        // Four bytes already exceed the limit of three, so no error at this point shows that the
        // write was held and not passed on.
        ASSERT_EQ(state.pending(), 0);
        c.handOver(table);
        EXPECT_EQ(state.pending(), errorNumber::permissionDenied);
        EXPECT_EQ(file.text(), "abc3456789");
        for (ChannelNumber number : {12, 13}) {
            const bool open = std::count(c.stillOpen.begin(), c.stillOpen.end(), number) > 0;
            EXPECT_EQ(table.isOpen(number), open) << number;
        }

        state.clear();
        // Closing all is the case that leaves 12 closed. The error has to be cleared first, since
        // a pending one makes channel calls do nothing, as the next test shows for closing.
        if (!table.isOpen(12)) {
            openChannel(table, "out", 12);
        }
        readAt(table, 12, 1, block);
        EXPECT_EQ(textOf(block), "abc3") << "reads give the file, not the bytes that failed";
        // The limit is still in force, so bytes kept for another try would fail again here and
        // raise the error anew.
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
    // Set while "5678" is still held. Written at position 3, it leaves two zero bytes in front,
    // and only "56" fits below the limit of four.
    memory.file("b").sizeLimit = 4;

    raiseError(state.errors, errorNumber::illegalFunctionCall);
    closeAllChannels(table);
    // With an error pending, closing all leaves both channels open, so the bytes found in the
    // files afterwards were put there by the flush.
    EXPECT_TRUE(table.isOpen(12) && table.isOpen(13));
    flushAllChannels(table);
    EXPECT_EQ(memory.file("a").text(), "1234");
    // The length is passed because a zero byte would end a plain C string. The literal is in two
    // pieces because "\056" in one would be read as a single octal escape.
    EXPECT_EQ(memory.file("b").text(), std::string("\0\0"
                                                   "56",
                                                   4));
    // The refused bytes of "b" do not replace the error that was pending before the flush.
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
    // 1000 bytes are 15 full buffers of 64 and a rest of 40, hence at most 16 transfers each way.
    EXPECT_LE(memory.file("in").readCalls, 1000 / 64 + 1);
    EXPECT_LE(memory.file("out").writeCalls, 1000 / 64 + 1);
    EXPECT_LE(memory.file("out").largestWrite, 64) << "no more is held than the buffer takes";
}

// Memory in use, from the allocator's own count; nothing with tools that
// replace the allocator.
std::size_t bytesInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    // glibc counts blocks it maps directly in hblkhd and not in uordblks, so a large buffer could
    // go unnoticed without the sum.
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
    // A first pass over 4096 bytes lets buffers and other one-time allocations happen before the
    // count is taken; the exact comparison below would fail on them otherwise.
    copyWords(1, 4096);
    const std::size_t before = bytesInUse();
    // Carries on where the first pass ended. The last word starts at 4194301 and ends at byte
    // 4194304, which is the 4 << 20 expected as the file size.
    copyWords(4097, 4 << 20);
    EXPECT_EQ(bytesInUse(), before);
    // The size is read from the file system, so the tail of the output has to leave its buffer
    // first.
    closeAllChannels(table);
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(fs::file_size(folder.path("out.ply")), std::uintmax_t{4} << 20);
}

} // namespace
} // namespace filetest

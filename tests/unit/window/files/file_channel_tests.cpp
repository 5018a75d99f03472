// The channel rules against an in-memory file system, once with every
// transfer going straight to the files and once through small buffers, so
// that both forms are held to the same observable behaviour.

#include "channel_fixture.h"
#include "memory_file_system.h"

#include "window/files/buffered_file_system.h"
#include "window/files/file_channel.h"

#include <gtest/gtest.h>

#include <limits>

namespace filetest {
namespace {

// Runs one set of expectations for numbered file channels in two forms, directly on the memory
// file system and through a BufferedFileSystem in front of it. A test prepares a MemoryFile, acts
// through the channel functions, then compares the pending error, the channel's position and what
// the memory file system recorded. Errors stay pending and silence later operations, so a test
// that provokes one clears it before the next step. File contents are compared after a close or a
// flush, because the buffered form may hold written bytes back until then.
constexpr std::int64_t largestPosition = std::numeric_limits<std::int64_t>::max();

class Channels : public ::testing::TestWithParam<bool> {
protected:
    bool buffered() const { return GetParam(); }
    // The cast gives both arms of the conditional the common type FileSystem; the two classes are
    // otherwise unrelated and the expression would not compile.
    FileSystem& files() { return buffered() ? static_cast<FileSystem&>(bufferedFiles) : memory; }
    // Channel numbers start at 1, so number 12 is slot 11. The slot is dereferenced without a
    // check, so call this for a number that has been opened.
    FileChannel& channel(ChannelNumber number) { return *table.channels.at(number - 1); }

    // Opens a file that already holds the given bytes.
    void openWith(ChannelNumber number, const std::string& name, const std::string& bytes) {
        // The bytes go in before the open, so neither form can have seen an earlier state of the
        // file.
        memory.file(name).bytes.assign(bytes.begin(), bytes.end());
        openChannel(table, TextValue(name), number);
        // A failed ASSERT returns from this helper and not from the calling test, which goes on
        // with the failure recorded.
        ASSERT_EQ(state.pending(), 0);
    }

    // The order of these members matters. The table is built from state.errors and files(), so the
    // error state and both file systems must exist first; they also outlive it, and a
    // MemoryByteFile needs that because closing it writes to its MemoryFileSystem.
    ErrorFixture state;
    MemoryFileSystem memory;
    BufferedFileSystem bufferedFiles{memory, 8};
    ChannelTable table{state.errors, files()};
};

// The lambda ends the test names in Direct or Buffered instead of a bare index, so a failure tells
// which form broke.
INSTANTIATE_TEST_SUITE_P(FileChannel, Channels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Buffered" : "Direct"; });

TEST_P(Channels, OpenFallsBackToTheAccessTheSystemGrants) {
    struct Case {
        bool mayRead, mayWrite;
        // Opens are tried as read and write, then read, then write, so this is also the place of
        // the attempt that succeeded: a file that may just be written is granted on the third.
        std::size_t attempts;
        bool canRead, canWrite;
    };
    const Case cases[] = {
        {true, true, 1, true, true},
        {true, false, 2, true, false},
        {false, true, 3, false, true},
    };
    ChannelNumber number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(number);
        const std::string name = "file" + std::to_string(number);
        MemoryFile& file = memory.file(name);
        file.bytes = {'a', 'b', 'c', 'd'};
        file.mayRead = c.mayRead;
        file.mayWrite = c.mayWrite;
        // The record is shared by the cases; without this the counts would add up to 1, 3 and 6
        // instead of 1, 2 and 3.
        memory.opens.clear();

        openChannel(table, TextValue(name), number);
        ASSERT_EQ(state.pending(), 0);
        EXPECT_EQ(memory.opens.size(), c.attempts);
        EXPECT_EQ(channel(number).canRead, c.canRead);
        EXPECT_EQ(channel(number).canWrite, c.canWrite);

        // What the channel may not do raises 75 and leaves the file alone.
        FixedText block = blockOf("wxyz");
        // The write and the read are both tried whatever was granted. The error has to be cleared
        // between them, or a refused write would silence the read and hide its own result.
        writeAt(table, number, 1, block);
        EXPECT_EQ(state.pending(), c.canWrite ? 0 : errorNumber::pathFileAccessError);
        state.clear();
        readAt(table, number, 1, block);
        EXPECT_EQ(state.pending(), c.canRead ? 0 : errorNumber::pathFileAccessError);
        state.clear();
        closeChannel(table, number);
        // Compared after the close, when the buffered form has handed its bytes over too.
        EXPECT_EQ(file.text(), c.canWrite ? "wxyz" : "abcd");
        ++number;
    }
}

TEST_P(Channels, OpenReportsTheLastAttemptsRefusalAndLeavesTheNumberFree) {
    using F = FileFault;
    struct Case {
        std::array<FileFault, 3> refusals;
        std::int32_t error;
    };
    // The three faults answer the read and write, read, and write attempts in that order, and the
    // last one decides. In the fourth case accessDenied and pathNotFound come first, yet the error
    // is the one for the final F::other.
    const Case cases[] = {
        {{F::other, F::other, F::pathNotFound}, errorNumber::pathNotFound},
        {{F::pathNotFound, F::pathNotFound, F::accessDenied}, errorNumber::permissionDenied},
        {{F::accessDenied, F::accessDenied, F::deviceMissing}, errorNumber::deviceUnavailable},
        {{F::accessDenied, F::pathNotFound, F::other}, errorNumber::fileNotFound},
        {{F::other, F::other, F::positionRefused}, errorNumber::fileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        memory.refusals["refused"] = c.refusals;
        openChannel(table, "refused", 12);
        EXPECT_EQ(state.pending(), c.error);
        EXPECT_FALSE(table.isOpen(12));
        state.clear();

        // After "continue" every transfer on the number finds it not open.
        FixedText block(1);
        readAt(table, 12, 1, block);
        EXPECT_EQ(state.pending(), errorNumber::badFileNameOrNumber);
        state.clear();
    }
}

TEST_P(Channels, OpenRejectsNumbersOutOfRangeWithoutAskingTheSystem) {
    // 256 is the first number above the range. Subtracting 1 from the smallest value would
    // overflow, so the range has to be checked before a slot is worked out.
    for (ChannelNumber number : {0, -1, std::numeric_limits<ChannelNumber>::min(), 256}) {
        SCOPED_TRACE(number);
        openChannel(table, "file", number);
        EXPECT_EQ(state.pending(), errorNumber::badFileNameOrNumber);
        state.clear();
    }
    EXPECT_TRUE(memory.opens.empty());
    // The two ends of the valid range.
    for (ChannelNumber number : {1, 255}) {
        openChannel(table, "file", number);
        EXPECT_TRUE(table.isOpen(number));
    }
    EXPECT_EQ(state.pending(), 0);
}

TEST_P(Channels, OpeningAnOpenNumberGives55AndKeepsTheFirstFile) {
    openWith(12, "first", "");
    openChannel(table, "second", 12);
    EXPECT_EQ(state.pending(), errorNumber::fileAlreadyOpen);
    // The one open is that of "first": the number is found taken before the system is asked about
    // "second".
    EXPECT_EQ(memory.opens.size(), 1u);
    state.clear();

    writeAt(table, 12, 1, blockOf("one"));
    closeChannel(table, 12);
    EXPECT_EQ(memory.file("first").text(), "one");
    // Looks in the map itself, because memory.file("second") would create the entry it is meant to
    // find missing.
    EXPECT_EQ(memory.files.count("second"), 0u);
}

TEST_P(Channels, OpenHandsTheSystemTheNameAsTyped) {
    struct Case {
        TextValue typed;
        std::string asked;
    };
    // Backslashes become slashes, while blanks, letter case and a device-like name pass through
    // untouched. A zero character ends the name: the string_view carries its length of 5 so that
    // the zero and "cd" reach the channel code, which then asks for "ab".
    const Case cases[] = {
        {"sub\\dir\\cube.ply", "sub/dir/cube.ply"},
        {"sub/cube.ply", "sub/cube.ply"},
        {"cube.ply  ", "cube.ply  "},
        {"  Cube.PLY", "  Cube.PLY"},
        {"", ""},
        {TextValue(std::string_view("ab\0cd", 5)), "ab"},
        {"COM1:", "COM1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        memory.opens.clear();
        openChannel(table, c.typed, 12);
        // Has to be fatal, since front() on an empty vector is undefined.
        ASSERT_FALSE(memory.opens.empty());
        EXPECT_EQ(memory.opens.front().name, c.asked);
        EXPECT_EQ(memory.opens.front().access, FileAccess::readWrite);
        closeChannel(table, 12);
    }
}

TEST_P(Channels, TransferChecksComeInOrderAndMoveNothing) {
    openWith(12, "data", "abcdefgh");
    // Permissions are judged when a file is opened, so they are set before the channels open.
    memory.file("readOnly").mayWrite = false;
    openChannel(table, "readOnly", 13);
    memory.file("writeOnly").mayRead = false;
    openChannel(table, "writeOnly", 14);
    ASSERT_EQ(state.pending(), 0);

    struct Case {
        bool writing;
        ChannelNumber number;
        std::int64_t position;
        std::int32_t error;
    };
    // Several rows break two rules at once to fix which is reported. Number 11 at position 0 gives
    // the number's error, and channel 14 at position 0 gives the access error, so the order is
    // number, access, position, then the end of the block. For the last row, four bytes from
    // largestPosition - 2 would end at largestPosition + 1.
    const Case cases[] = {
        {false, 11, 0, errorNumber::badFileNameOrNumber},
        {false, 0, 1, errorNumber::badFileNameOrNumber},
        {true, -3, 1, errorNumber::badFileNameOrNumber},
        {true, 300, 1, errorNumber::badFileNameOrNumber},
        {false, 14, 0, errorNumber::pathFileAccessError},
        {true, 13, 0, errorNumber::pathFileAccessError},
        {false, 12, 0, errorNumber::badRecordNumber},
        {true, 12, -1, errorNumber::badRecordNumber},
        {false, 12, std::numeric_limits<std::int64_t>::min(), errorNumber::badRecordNumber},
        // The block's last byte would lie beyond the largest offset there is.
        {false, 12, largestPosition, errorNumber::badFileMode},
        {true, 12, largestPosition - 2, errorNumber::badFileMode},
    };
    // A marker value; a refused transfer that moved the channel would replace it.
    channel(12).position = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.writing ? "write " : "read ") << c.number << " at " << c.position);
        FixedText block = blockOf("wxyz");
        if (c.writing) {
            writeAt(table, c.number, c.position, block);
        } else {
            readAt(table, c.number, c.position, block);
        }
        EXPECT_EQ(state.pending(), c.error);
        // A refused read must leave the caller's block as it was, not zero it.
        EXPECT_EQ(textOf(block), "wxyz");
        state.clear();
    }
    EXPECT_EQ(channel(12).position, 5);
    // Closing hands over anything the buffered form wrongly accepted, so the comparison below
    // would show it.
    closeAllChannels(table);
    EXPECT_EQ(memory.file("data").text(), "abcdefgh");
    EXPECT_EQ(memory.file("readOnly").writeCalls, 0);
    EXPECT_EQ(memory.file("writeOnly").readCalls, 0);
}

TEST_P(Channels, ReadsPastTheEndGiveZeroBytes) {
    openWith(12, "data", "abcdef");
    struct Case {
        std::int64_t position;
        std::string bytes;
        std::int64_t positionAfter;
    };
    // Positions count from 1, while the channel keeps the offset behind the last byte moved.
    // Reading 4 bytes at 5 starts at offset 4, gets "ef" and stops at 6; at 100 nothing is read
    // and the offset stays at 99. The last row is the furthest position where a block of 4 still
    // fits.
    const Case cases[] = {
        {1, "abcd", 4},
        {5, std::string("ef\0\0", 4), 6},
        {3, "cdef", 6},
        {7, std::string(4, '\0'), 6},
        {100, std::string(4, '\0'), 99},
        {2, "bcde", 5},
        {largestPosition - 3, std::string(4, '\0'), largestPosition - 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // The x bytes show that the zeros past the end are really stored in the block and not left
        // over.
        FixedText block = blockOf("xxxx");
        readAt(table, 12, c.position, block);
        EXPECT_EQ(state.pending(), 0);
        EXPECT_EQ(textOf(block), c.bytes);
        EXPECT_EQ(channel(12).position, c.positionAfter);
    }
}

TEST_P(Channels, ReadFaultsRaiseTheirErrorsAndLeaveThePositionAfterTheBytesMoved) {
    struct Case {
        FileFault fault;
        std::int32_t error;
        std::int64_t positionAfter;
    };
    // The faulty read moves no bytes, so a read at position 10 leaves the channel at offset 9.
    // Just accessDenied and positionRefused have errors of their own here; the other faults share
    // one.
    const Case cases[] = {
        {FileFault::accessDenied, errorNumber::permissionDenied, 9},
        {FileFault::other, errorNumber::pathFileAccessError, 9},
        {FileFault::deviceMissing, errorNumber::pathFileAccessError, 9},
        {FileFault::pathNotFound, errorNumber::pathFileAccessError, 9},
        // A refused position leaves the channel where it was.
        {FileFault::positionRefused, errorNumber::badFileMode, 42},
    };
    openWith(12, "data", "abcdefghijklmnop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        memory.file("data").readFault = c.fault;
        // Differs from 9, so the table can tell a channel that was moved to the requested place
        // from one left alone.
        channel(12).position = 42;
        FixedText block(4);
        readAt(table, 12, 10, block);
        EXPECT_EQ(state.pending(), c.error);
        EXPECT_EQ(channel(12).position, c.positionAfter);
        state.clear();
    }
}

TEST_P(Channels, WritesKeepTheTailAndLeaveAZeroGap) {
    openWith(13, "out", "0123456789");
    writeAt(table, 13, 3, blockOf("ab"));
    EXPECT_EQ(channel(13).position, 4);
    // The file has 10 bytes and this block starts at offset 14, so offsets 10 to 13 become the gap
    // of four zeros.
    writeAt(table, 13, 15, blockOf("XY"));
    EXPECT_EQ(channel(13).position, 16);
    EXPECT_EQ(state.pending(), 0);

    FixedText block(4);
    // Read before the close, so the tail and the gap must be visible through the channel even
    // while the bytes may still be buffered.
    readAt(table, 13, 10, block);
    EXPECT_EQ(textOf(block), std::string("9\0\0\0", 4));

    closeChannel(table, 13);
    EXPECT_EQ(memory.file("out").text(), std::string("01ab456789\0\0\0\0XY", 16));
}

// Two channels on one file: a write never changes what the other channel
// has yet to read, including where the file ended; what lies behind the
// reader, and the file itself, take every write at once.
TEST_P(Channels, AReaderOfTheSameFileReadsBytesAsTheyWereBeforeTheOtherChannelWroteThem) {
    openWith(12, "mesh", "abcdef");
    openChannel(table, TextValue("mesh"), 13);
    FixedText one(1);
    readAt(table, 12, 1, one);
    readAt(table, 12, 2, one);
    EXPECT_EQ(textOf(one), "b");

    writeAt(table, 13, 1, blockOf("1234")); // behind the reader and ahead of it
    writeAt(table, 13, 5, blockOf("5678")); // ahead of it and past the old end
    FixedText rest(6);
    // The reader stands at offset 2 and the old file ended at 6, so it gets four old bytes and two
    // zeros, although the file now has 8 bytes.
    readAt(table, 12, 3, rest);
    EXPECT_EQ(textOf(rest), std::string("cdef\0\0", 6));
    // Position 1 lies behind the reader, so here the new byte shows.
    readAt(table, 12, 1, one);
    EXPECT_EQ(textOf(one), "1");
    readAt(table, 12, 7, one);
    EXPECT_EQ(textOf(one), std::string(1, '\0')) << "a read made again meets the same end";
    EXPECT_EQ(state.pending(), 0);

    closeAllChannels(table);
    EXPECT_EQ(memory.file("mesh").text(), "12345678");
}

// Writes ahead of the reader in any order: one further ahead first, then
// one between the reader and it. The reader still gets the old bytes.
TEST_P(Channels, AReaderKeepsOldBytesWrittenOutOfOrderAheadOfIt) {
    openWith(12, "mesh", "abcdefghij");
    openChannel(table, TextValue("mesh"), 13);
    FixedText two(2);
    readAt(table, 12, 1, two);
    writeAt(table, 13, 7, blockOf("78"));
    writeAt(table, 13, 3, blockOf("3456"));
    FixedText rest(8);
    // One read spans the places of both writes and the untouched "ij" behind them, so the old
    // bytes must come back in file order, not in the order they were overwritten.
    readAt(table, 12, 3, rest);
    EXPECT_EQ(textOf(rest), "cdefghij");
    EXPECT_EQ(state.pending(), 0);
    closeAllChannels(table);
    EXPECT_EQ(memory.file("mesh").text(), "ab345678ij");
}

// Without buffering the write itself fails; with it, the step that hands the
// bytes over. Either way the error is raised by then, and the bytes that
// reached the file are there.
TEST_P(Channels, FailedWritesRaiseTheirErrorsAndKeepWhatReachedTheFile) {
    struct Case {
        FileFault fault;
        std::int32_t error;
        std::int64_t directPositionAfter;
    };
    // The limit of 2 lets "ab" of "abcd" through. The direct channel then stands at 2, except
    // after positionRefused, which counts as no move and leaves it at 0.
    const Case cases[] = {
        {FileFault::other, errorNumber::pathFileAccessError, 2},
        {FileFault::accessDenied, errorNumber::permissionDenied, 2},
        {FileFault::none, errorNumber::pathFileAccessError, 2}, // a short write
        {FileFault::positionRefused, errorNumber::badFileMode, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        MemoryFile& file = memory.file("out");
        // The cases share one file, so it is emptied while no channel has it open.
        file.bytes.clear();
        file.sizeLimit = 2;
        file.sizeFault = c.fault;
        openChannel(table, "out", 13);

        writeAt(table, 13, 1, blockOf("abcd"));
        // The buffered form may raise the error here or at the flush, so nothing is asserted for
        // it yet.
        if (!buffered()) {
            EXPECT_EQ(state.pending(), c.error);
            EXPECT_EQ(channel(13).position, c.directPositionAfter);
        }
        // In the direct form the error is already pending, and the flush must leave it as it is.
        flushAllChannels(table);
        EXPECT_EQ(state.pending(), c.error);
        EXPECT_EQ(file.text(), "ab");
        state.clear();
        closeChannel(table, 13);
        EXPECT_EQ(state.pending(), 0) << "the failed bytes are reported once";
    }
}

TEST_P(Channels, ClosingANumberThatIsNotOpenDoesNothing) {
    openWith(12, "data", "abcd");
    // 7 and 13 are valid but unopened; 0, -5 and 1000 are out of range, which raises an error on
    // open but not on close.
    for (ChannelNumber number : {0, -5, 7, 13, 1000}) {
        closeChannel(table, number);
    }
    EXPECT_EQ(state.pending(), 0);
    EXPECT_TRUE(table.isOpen(12));
    EXPECT_TRUE(memory.closes.empty());

    closeChannel(table, 12);
    EXPECT_FALSE(table.isOpen(12));
    FixedText block(1);
    readAt(table, 12, 1, block);
    EXPECT_EQ(state.pending(), errorNumber::badFileNameOrNumber);
    state.clear();
    // A closed number can be taken again and starts afresh.
    openChannel(table, "data", 12);
    readAt(table, 12, 1, block);
    EXPECT_EQ(textOf(block), "a");
}

TEST_P(Channels, CloseAllClosesEveryChannelInAscendingOrder) {
    // Opened out of order, with names that follow the numbers: closing in order of opening would
    // record b, a, c.
    openWith(13, "b", "");
    openWith(2, "a", "");
    openWith(200, "c", "");
    closeAllChannels(table);
    EXPECT_EQ(memory.closes, (std::vector<std::string>{"a", "b", "c"}));
    for (ChannelNumber number : {2, 13, 200}) {
        EXPECT_FALSE(table.isOpen(number));
    }
}

TEST_P(Channels, EveryOperationIsSilentWhileAnErrorIsPending) {
    openWith(12, "data", "abcd");
    raiseError(state.errors, errorNumber::illegalFunctionCall);
    channel(12).position = 3;

    openChannel(table, "other", 13);
    // Number 0 would raise badFileNameOrNumber by itself; the pending error must neither be
    // replaced nor joined by it. The same goes for position 0 and number 99 below.
    openChannel(table, "other", 0);
    FixedText block = blockOf("x");
    readAt(table, 12, 1, block);
    readAt(table, 12, 0, block);
    writeAt(table, 12, 1, blockOf("y"));
    writeAt(table, 99, 1, blockOf("y"));
    closeChannel(table, 12);
    closeAllChannels(table);

    EXPECT_EQ(state.pending(), errorNumber::illegalFunctionCall);
    // The single open is the one made by openWith before the error was raised.
    EXPECT_EQ(memory.opens.size(), 1u);
    EXPECT_EQ(textOf(block), "x");
    EXPECT_TRUE(table.isOpen(12));
    EXPECT_EQ(channel(12).position, 3);
    EXPECT_EQ(memory.file("data").text(), "abcd");
    EXPECT_TRUE(memory.closes.empty());
}

} // namespace
} // namespace filetest

// Channels on real files in a temporary folder, through the buffered file
// system the program uses and through the unbuffered one.

#include "channel_fixture.h"

#include "window/files/byte_file.h"
#include "window/files/file_channel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace filetest {
namespace {

namespace fs = std::filesystem;

// Checks the channel functions against the real file system, working in a temporary folder that is
// made for the test and removed with it. The bool parameter picks the unbuffered or the buffered
// POSIX file system, and both must leave the same files behind. Most tests put a file in place,
// transfer through one or two channels, close them and read the result back with a plain stream,
// so the check does not depend on the channel code. The final test runs in a forked child, because
// it lowers a limit of the whole process.
class TempFolder {
public:
    // mkdtemp replaces the X characters in place, hence the writable string. If it fails, root_
    // stays empty and ready() reports it.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "plyswap-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
        }
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor, and an
    // empty root_ means there is no folder to remove.
    ~TempFolder() {
        std::error_code ignored;
        if (!root_.empty()) {
            fs::remove_all(root_, ignored);
        }
    }
    bool ready() const { return !root_.empty(); }
    // The name must be relative: joining an absolute path would replace the root and leave the
    // folder.
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

// A missing file also gives an empty string, so a test that cares about existence has to ask for
// it separately.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file on
// return. An existing file is replaced.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class PosixChannels : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs with an empty
    // root.
    void SetUp() override { ASSERT_TRUE(folder.ready()); }
    FileSystem& files() { return GetParam() ? posixFileSystem() : unbufferedPosixFileSystem(); }
    FileChannel& channel(ChannelNumber number) { return *table.channels.at(number - 1); }
    void open(const std::string& name, ChannelNumber number) {
        openChannel(table, TextValue(name), number);
    }

    // Declared first and so destroyed last: the folder is removed after the table, even when a
    // test leaves a channel open.
    TempFolder folder;
    ErrorFixture state;
    ChannelTable table{state.errors, files()};
};

const auto bufferingName = [](const auto& info) { return info.param ? "Buffered" : "Direct"; };
INSTANTIATE_TEST_SUITE_P(FileChannel, PosixChannels, ::testing::Values(false, true), bufferingName);

TEST_P(PosixChannels, AMissingFileIsCreatedEmptyAndReadsAsZeros) {
    const std::string name = folder.path("typo.ply");
    open(name, 12);
    FixedText block = blockOf("xxxx");
    readAt(table, 12, 1, block);
    // Position 9 lies well past the end of the empty file; reading there must not make it longer.
    readAt(table, 12, 9, block);
    closeChannel(table, 12);

    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(textOf(block), std::string(4, '\0'));
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(name), 0u);
}

// What an input and an output become, by what was there and what was
// written: a missing input is not made unless written to, an output is cut
// after the furthest byte written unless nothing was written or the same
// file is open as the input too, and missing folders are refused as ever.
TEST_P(PosixChannels, AnInputOrOutputBecomesWhatWasWrittenAndNothingStale) {
    struct Case {
        const char* what;
        const char* before; // null: no file
        bool inPlace;       // the input is the same file, opened first, closed first
        FileUse use;
        const char* write; // at position 1; null: nothing written
        const char* after; // null: no file
    };
    // The output cases start from ten bytes. Writing "ab" cuts the file to 2, unless the same file
    // is also open as the input, where the other eight bytes stay. With nothing written there is
    // no furthest byte, so the old content is kept whole.
    const Case cases[] = {
        {"missing input, read only", nullptr, false, FileUse::input, nullptr, nullptr},
        {"missing input, written", nullptr, false, FileUse::input, "ab", "ab"},
        {"longer output", "0123456789", false, FileUse::output, "ab", "ab"},
        {"output nothing was written to", "0123456789", false, FileUse::output, nullptr,
         "0123456789"},
        {"output converted in place", "0123456789", true, FileUse::output, "ab", "ab23456789"},
        {"new output", nullptr, false, FileUse::output, "ab", "ab"},
        {"file for reading and writing", "0123456789", false, FileUse::readAndWrite, "ab",
         "ab23456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = folder.path("file.ply");
        // The cases share one name, so what the last one left must go; removing a missing file is
        // not an error.
        fs::remove(name);
        if (c.before != nullptr) {
            writeFile(name, c.before);
        }
        if (c.inPlace) {
            openChannel(table, TextValue(name), 12, FileUse::input);
        }
        openChannel(table, TextValue(name), 13, c.use);
        FixedText block = blockOf("xxxx");
        // Done in every case, to show that a read neither creates a missing input nor counts as
        // writing to an output.
        readAt(table, 13, 1, block);
        if (c.write != nullptr) {
            writeAt(table, 13, 1, blockOf(c.write));
        }
        // Does nothing unless the case is in place. There the input closes first, so the output
        // must still know at its own close that the file was shared.
        closeChannel(table, 12);
        closeChannel(table, 13);
        EXPECT_EQ(state.pending(), 0);
        if (c.after == nullptr) {
            EXPECT_FALSE(fs::exists(name));
        } else {
            EXPECT_EQ(contentsOf(name), c.after);
        }
    }
    // A missing file is accepted as an input, but a missing folder is refused for both uses.
    for (const FileUse use : {FileUse::input, FileUse::output}) {
        openChannel(table, TextValue(folder.path("nofolder/file.ply")), 12, use);
        EXPECT_EQ(state.pending(), 76);
        state.clear();
    }
}

TEST_P(PosixChannels, AnExistingFileKeepsItsTailAndReadsStraddleItsEnd) {
    const std::string name = folder.path("out.ply");
    writeFile(name, "0123456789");
    open(name, 13);
    // Covers offsets 1 to 4; the first byte and the last five stay.
    writeAt(table, 13, 2, blockOf("abcd"));
    FixedText block = blockOf("xxxx");
    readAt(table, 13, 9, block);
    EXPECT_EQ(textOf(block), std::string("89\0\0", 4));
    EXPECT_EQ(channel(13).position, 10);

    // Starts at offset 13 in a file of 10 bytes, which leaves three zeros between and makes 15
    // bytes in all.
    writeAt(table, 13, 14, blockOf("XY"));
    closeChannel(table, 13);
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(contentsOf(name), std::string("0abcd56789\0\0\0XY", 15));
}

TEST_P(PosixChannels, BothSeparatorsNameTheSameFileAndBlanksAreKept) {
    fs::create_directory(folder.path("sub"));
    open(folder.path("sub\\cube.ply"), 12);
    writeAt(table, 12, 1, blockOf("ply\n"));
    // The two trailing blanks are part of the name, so this is a second file next to cube.ply.
    open(folder.path("sub/cube.ply  "), 13);
    writeAt(table, 13, 1, blockOf("x"));
    closeAllChannels(table);

    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(contentsOf(folder.path("sub/cube.ply")), "ply\n");
    EXPECT_EQ(contentsOf(folder.path("sub/cube.ply  ")), "x");
}

TEST_P(PosixChannels, OneFileOnTwoChannelsSeesEachOthersWritesAtOnce) {
    const std::string name = folder.path("same.ply");
    writeFile(name, "abcdefgh");
    open(name, 12);
    // The two names differ as text but lead to one file, so comparing names would not be enough to
    // notice it.
    open(folder.path(".\\same.ply"), 13);
    FixedText block(4);

    readAt(table, 12, 1, block); // brings the start of the file in
    writeAt(table, 13, 3, blockOf("WXYZ"));
    // Positions 1 to 4 were read before and are now behind the reader, so the new W and X must
    // show instead of bytes kept from the first read.
    readAt(table, 12, 1, block);
    EXPECT_EQ(textOf(block), "abWX");
    // The file ends at 8, so writing position 10 leaves a zero at 9, which channel 13 then reads
    // between "gh" and the new byte.
    writeAt(table, 12, 10, blockOf("!"));
    readAt(table, 13, 7, block);
    EXPECT_EQ(textOf(block), std::string("gh\0!", 4));
    closeAllChannels(table);
    EXPECT_EQ(state.pending(), 0);
    EXPECT_EQ(contentsOf(name), std::string("abWXYZgh\0!", 10));
}

TEST_P(PosixChannels, RefusedOpensRaiseTheirMappedErrors) {
    fs::create_directory(folder.path("folder"));
    writeFile(folder.path("plain"), "x");
    // A socket in the file system has no file behind it.
    const std::string socketName = folder.path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zero from the initialization still
    // ends the path.
    socketName.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool haveSocket =
        listener >= 0 && socketName.size() < sizeof address.sun_path &&
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;

    struct Case {
        std::string name;
        std::int32_t error;
    };
    // A plain file used as a folder counts as a missing path, while a real folder opened as a file
    // counts as a missing file, with or without the separator behind it. The name of 300 letters
    // is longer than common file systems allow.
    const Case cases[] = {
        {"", errorNumber::pathNotFound},
        {folder.path("missing/out.ply"), errorNumber::pathNotFound},
        {folder.path("plain/out.ply"), errorNumber::pathNotFound},
        {folder.path("folder"), errorNumber::fileNotFound},
        {folder.path("folder\\"), errorNumber::fileNotFound},
        {folder.path(std::string(300, 'n')), errorNumber::fileNotFound},
        {socketName, haveSocket ? errorNumber::deviceUnavailable : errorNumber::fileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.name, 12);
        EXPECT_EQ(state.pending(), c.error);
        EXPECT_FALSE(table.isOpen(12));
        state.clear();
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

TEST_P(PosixChannels, APipeIsRefusedAtItsFirstTransferWithoutWaiting) {
    const std::string name = folder.path("pipe");
    // No process holds the other end, so an open or a read that waited for one would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    open(name, 12);
    ASSERT_EQ(state.pending(), 0);
    FixedText block(1);
    // A pipe has no positions to move to, so the first positioned transfer is where it is refused.
    readAt(table, 12, 1, block);
    EXPECT_EQ(state.pending(), errorNumber::badFileMode);
}

TEST_P(PosixChannels, AFileTheUserMayOnlyReadOpensReadOnly) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind the superuser";
    }
    const std::string name = folder.path("locked.ply");
    writeFile(name, "abcd");
    // Replaces the whole set of permission bits, so the owner loses write access and the first
    // attempt to open for both is refused.
    fs::permissions(name, fs::perms::owner_read);
    open(name, 13);
    ASSERT_EQ(state.pending(), 0);
    EXPECT_TRUE(channel(13).canRead);
    EXPECT_FALSE(channel(13).canWrite);
    writeAt(table, 13, 1, blockOf("x"));
    EXPECT_EQ(state.pending(), errorNumber::pathFileAccessError);
}

// The file-size limit of a forked child stands in for a full disk: the
// system takes the bytes up to the limit and refuses the rest.
using PosixChannelsDeathTest = PosixChannels;
// The alias has its own suite name and so needs its own instantiation. A name ending in DeathTest
// makes the framework run the suite before the others.
INSTANTIATE_TEST_SUITE_P(FileChannel, PosixChannelsDeathTest, ::testing::Values(false, true),
                         bufferingName);

TEST_P(PosixChannelsDeathTest, AFullFileRaises75AndKeepsTheBytesThatFit) {
    const std::string name = folder.path("big.ply");
    const auto writeBeyondTheLimit = [&] {
        // Both the soft and the hard limit are 10 bytes, and they bind just the child that runs
        // this lambda.
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // By default this signal ends the process; ignored, it lets the write fail with an error
        // the channel can report.
        std::signal(SIGXFSZ, SIG_IGN);
        open(name, 13);
        // Writes at 1, 5, 9 and 13. The third block fits just halfway, as bytes 9 and 10, and the
        // fourth starts beyond the limit.
        for (std::int64_t position = 1; position <= 13; position += 4) {
            writeAt(table, 13, position, blockOf("abcd"));
        }
        // If no error is pending yet, this is where bytes still held in a buffer are handed over
        // and refused.
        closeChannel(table, 13);
        // The exit code is how the child's pending error gets to the parent, whose own error state
        // is untouched. _Exit ends the child without running exit handlers copied from the parent.
        std::_Exit(state.pending());
    };
    EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(errorNumber::pathFileAccessError),
                "");
    // The parent reads what the child left in the shared folder: two whole blocks and the half
    // that fitted.
    EXPECT_EQ(contentsOf(name), "abcdabcdab");
}

} // namespace
} // namespace filetest

// The command-line front end's files on a real file system: inputs are
// opened by their exact names and never created; outputs go to a temporary
// file beside the target that replaces it only at commit, and every failure
// leaves the system's reason in the file's watch.

#include "support/headless_run.h"

#include "files/command_line/input_file.h"
#include "files/command_line/output_destination.h"
#include "files/command_line/path_queries.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The names are sorted because a directory iterator gives no fixed order, so listings can be
// compared whole. Dot files are listed too, which is how a leftover temporary file would show.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a single request of 256 bytes at offset 0 and cuts the string to the count returned, so
// contents longer than that would come back truncated.
std::string readAll(ByteFile& file) {
    std::string bytes(256, '\0');
    const TransferResult got = file.readAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), 256);
    EXPECT_EQ(got.fault, FileFault::none);
    bytes.resize(static_cast<std::size_t>(got.bytes));
    return bytes;
}

// A short count fails like a fault does. The assertions here leave just this helper, so the caller
// still runs on after a failure.
void writeText(ByteFile& file, std::int64_t offset, std::string_view text) {
    const TransferResult put =
        file.writeAt(offset, reinterpret_cast<const std::uint8_t*>(text.data()),
                     static_cast<std::int64_t>(text.size()));
    ASSERT_EQ(put.fault, FileFault::none);
    ASSERT_EQ(put.bytes, static_cast<std::int64_t>(text.size()));
}

// The mask drops the file type bits that st_mode also carries, leaving the permissions with the
// set-id and sticky bits.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Names as a user may give them: any byte but '/' and NUL.
const std::string oddNames[] = {
    "plain.ply", "with space.ply",      "comma,quote'\"d.ply", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93.ply",
    "-dash.ply", std::string(250, 'n'),
};

TEST(InputFile, ARegularFileIsReadByItsExactNameAndTellsItsSize) {
    CurrentFolder folder;
    for (const auto& name : oddNames) {
        SCOPED_TRACE(name);
        // The name is cut to ten bytes so the contents stay at 23 bytes at most, well within the
        // 256 that readAll asks for.
        writeFileBytes(name, "ply\nbytes of " + name.substr(0, 10));
        auto watch = std::make_shared<FileWatch>();
        InputOpening input = openInputFile(name, watch);
        ASSERT_NE(input.file, nullptr);
        EXPECT_EQ(input.size, static_cast<std::int64_t>(fs::file_size(name)));
        EXPECT_TRUE(input.file->identity().regularFile);
        EXPECT_EQ(readAll(*input.file), readFileBytes(name));
        EXPECT_FALSE(watch->failed());
    }
}

TEST(InputFile, WhatCannotBeReadIsRefusedAndNothingIsCreated) {
    CurrentFolder folder;
    fs::create_directory("folder");
    writeFileBytes("plain", "x");
    struct Case {
        std::string name;
        int error;
    };
    const Case cases[] = {
        {"missing.ply", ENOENT},
        {"nowhere/missing.ply", ENOENT},
        {"plain/inside.ply", ENOTDIR},
        {"folder", EISDIR},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No watch is given here, so the reason has to arrive in the opening itself.
        InputOpening input = openInputFile(c.name, nullptr);
        EXPECT_EQ(input.file, nullptr);
        EXPECT_EQ(input.error, c.error);
    }
    EXPECT_EQ(namesIn("."), (std::vector<std::string>{"folder", "plain"}));
}

TEST(InputFile, ANamedPipeIsReadAsAStream) {
    CurrentFolder folder;
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // The writer needs a thread of its own: opening a named pipe for writing blocks until someone
    // opens it for reading, so on one thread the test would hang.
    std::thread writer([] {
        const int descriptor = ::open("pipe", O_WRONLY);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, "ply\nstream", 10), 10);
        ::close(descriptor);
    });
    InputOpening input = openInputFile("pipe", nullptr);
    ASSERT_NE(input.file, nullptr);
    // A pipe has no size to tell in advance, which is reported as -1 and so differs from an empty
    // file's 0.
    EXPECT_EQ(input.size, -1);
    EXPECT_FALSE(input.file->identity().regularFile);
    EXPECT_EQ(readAll(*input.file), "ply\nstream");
    writer.join();
}

class Replacement : public ::testing::Test {
protected:
    // The mask belongs to the whole process and decides the mode of new files, so it is fixed for
    // the expected 0644 and put back afterwards.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    // Opens the destination and writes the text into it.
    std::unique_ptr<OutputDestination> written(const std::string& target, std::string_view text) {
        DestinationOpening opening = openOutputDestination(target, watch);
        // An EXPECT, since the fatal assertions cannot be used in a function that returns a value;
        // the null return lets the caller assert instead.
        EXPECT_NE(opening.destination, nullptr) << systemErrorText(opening.error);
        if (!opening.destination) {
            return nullptr;
        }
        std::unique_ptr<ByteFile> file = opening.destination->takeFile();
        writeText(*file, 0, text);
        file->close();
        // The file is closed by now, but nothing is committed: the caller decides between commit,
        // discard and simply dropping the destination. The move is spelled out because a member is
        // not moved implicitly on return.
        return std::move(opening.destination);
    }

    // As a member it is made anew for each test before SetUp and outlives TearDown. The exact
    // listings of "." count on it starting empty.
    CurrentFolder folder;
    std::shared_ptr<FileWatch> watch = std::make_shared<FileWatch>();

private:
    mode_t previousMask_ = 0;
};

TEST_F(Replacement, ANewTargetAppearsOnlyAtCommitUnderItsExactName) {
    fs::create_directory("out");
    for (const auto& name : oddNames) {
        SCOPED_TRACE(name);
        const std::string target = "out/" + name;
        auto destination = written(target, "ply\n" + name);
        ASSERT_NE(destination, nullptr);
        EXPECT_FALSE(fileExists(target));
        // The temporary file is hidden, beside the target, and says whose it is.
        const auto names = namesIn("out");
        ASSERT_EQ(names.size(), 1u);
        // The target's name is cut to 239 bytes so the temporary name still fits the usual limit
        // of 255: for the 250-byte name, 1 for the dot, 239, 9 for ".plyswap-" and 6 for the
        // ending make exactly 255.
        const std::string prefix = "." + name.substr(0, 239) + ".plyswap-";
        EXPECT_TRUE(names[0].starts_with(prefix)) << names[0];
        EXPECT_EQ(names[0].size(), prefix.size() + 6);
        // 0666 less the mask 022 set in SetUp; the mode is already right before the commit.
        EXPECT_EQ(modeOf("out/" + names[0]), 0644u);

        EXPECT_TRUE(destination->commit());
        EXPECT_EQ(readFileBytes(target), "ply\n" + name);
        EXPECT_EQ(namesIn("out"), std::vector<std::string>{name});
        // The next name expects to find a single entry in the folder.
        fs::remove(target);
    }
}

TEST_F(Replacement, AnExistingTargetIsKeptUntilCommitAndThenKeepsItsPermissions) {
    // Longer than the new text, so overwriting in place without truncating would leave a visible
    // tail. The mode 0640 set next differs from the 0644 a new file would get, which shows that it
    // is carried over.
    writeFileBytes("old.ply", "the old contents, longer than the new");
    ::chmod("old.ply", 0640);
    auto discarded = written("old.ply", "new");
    ASSERT_NE(discarded, nullptr);
    discarded->discard();
    EXPECT_EQ(readFileBytes("old.ply"), "the old contents, longer than the new");
    { auto dropped = written("old.ply", "dropped without a commit"); }
    // Destroying the destination without a commit has to act like a discard.
    EXPECT_EQ(readFileBytes("old.ply"), "the old contents, longer than the new");
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"old.ply"});

    auto committed = written("old.ply", "new");
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(readFileBytes("old.ply"), "the old contents, longer than the new");
    EXPECT_TRUE(committed->commit());
    EXPECT_EQ(readFileBytes("old.ply"), "new");
    EXPECT_EQ(modeOf("old.ply"), 0640u);
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"old.ply"});
}

TEST_F(Replacement, ALinkedTargetHasTheFileItLeadsToReplacedAndStays) {
    fs::create_directory("real");
    writeFileBytes("real/mesh.ply", "old");
    fs::create_symlink("real/mesh.ply", "link.ply");
    auto destination = written("link.ply", "new");
    ASSERT_NE(destination, nullptr);
    EXPECT_TRUE(destination->commit());
    // Renaming over the name as given would have turned the link into a regular file and left the
    // real one old.
    EXPECT_TRUE(fs::is_symlink("link.ply"));
    EXPECT_EQ(readFileBytes("real/mesh.ply"), "new");
    EXPECT_EQ(namesIn("real"), std::vector<std::string>{"mesh.ply"});
}

TEST_F(Replacement, ATargetThatCannotBeReplacedIsRefusedBeforeAnythingIsWritten) {
    fs::create_directory("folder");
    writeFileBytes("plain", "x");
    struct Case {
        std::string target;
        int error;
    };
    // The last name is one byte over the usual limit of 255. The temporary name cuts long names,
    // so the target's own length has to be noticed at opening.
    const Case cases[] = {
        {"folder", EISDIR},
        {"missing/out.ply", ENOENT},
        {"plain/out.ply", ENOTDIR},
        {std::string(256, 'n'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        DestinationOpening opening = openOutputDestination(c.target, watch);
        EXPECT_EQ(opening.destination, nullptr);
        EXPECT_EQ(opening.error, c.error);
    }
    EXPECT_EQ(namesIn("."), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(Replacement, AReadOnlyFolderRefusesTheTemporaryFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind the superuser";
    }
    fs::create_directory("locked");
    writeFileBytes("locked/old.ply", "old");
    ::chmod("locked", 0555);
    // The old file itself may be written; it is the new entry beside it that the folder's mode
    // forbids. The mode is put back right after, since removing the file inside needs write
    // permission on the folder.
    DestinationOpening opening = openOutputDestination("locked/old.ply", watch);
    ::chmod("locked", 0755);
    EXPECT_EQ(opening.destination, nullptr);
    EXPECT_EQ(opening.error, EACCES);
    EXPECT_EQ(namesIn("locked"), std::vector<std::string>{"old.ply"});
}

TEST_F(Replacement, ATargetThatIsNoRegularFileIsWrittenAsAStream) {
    // A device must be written directly: replacing it by a rename would put a regular file in its
    // place.
    auto destination = written("/dev/null", "into nothing");
    ASSERT_NE(destination, nullptr);
    EXPECT_TRUE(destination->commit());
    EXPECT_FALSE(watch->failed());
}

// The file-size limit of a forked child stands in for a full disk: the
// write fails, and the watch holds the system's reason.
using ReplacementDeathTest = Replacement;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which keeps the fork
// away from threads that other tests start.
TEST_F(ReplacementDeathTest, AWriteBeyondTheFileSizeLimitNotesWhy) {
    writeFileBytes("old.ply", "old");
    // Runs in the child process, so neither the lowered limit nor the ignored signal reaches the
    // other tests.
    const auto writeBeyondTheLimit = [&] {
        const rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // By default this signal ends the process; ignored, it lets the write return EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        DestinationOpening opening = openOutputDestination("old.ply", watch);
        std::unique_ptr<ByteFile> file = opening.destination->takeFile();
        // Twenty bytes against a limit of ten, so the write cannot complete.
        const std::string text(20, 'x');
        const TransferResult put =
            file->writeAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), 20);
        // Called outright because _Exit runs no destructors, and the temporary file would stay
        // behind.
        opening.destination->discard();
        // The exit status carries the error number to the parent; 0 means the write wrongly
        // succeeded and fails the expectation.
        std::_Exit(put.fault != FileFault::none ? watch->lastError : 0);
    };
    EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(EFBIG), "");
    EXPECT_EQ(readFileBytes("old.ply"), "old");
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"old.ply"});
}

TEST(PathQueries, FoldersAreToldFromFiles) {
    CurrentFolder folder;
    fs::create_directory("folder");
    fs::create_symlink("folder", "link");
    writeFileBytes("plain", "x");
    EXPECT_TRUE(isFolder("folder"));
    EXPECT_TRUE(isFolder("folder/"));
    // A link counts as what it leads to.
    EXPECT_TRUE(isFolder("link"));
    EXPECT_FALSE(isFolder("plain"));
    EXPECT_FALSE(isFolder("missing"));
}

// An installed program tells a folder it may write outputs into from one it
// may not, such as the system's program folder.
TEST(PathQueries, OnlyAFolderTheUserMayWriteIsWritable) {
    CurrentFolder folder;
    fs::create_directory("open");
    fs::create_directory("locked");
    writeFileBytes("plain", "x");
    EXPECT_TRUE(isWritableFolder("open"));
    EXPECT_FALSE(isWritableFolder("plain"));
    EXPECT_FALSE(isWritableFolder("missing"));
    // The superuser may write whatever the mode says, so the locked case would not hold there.
    if (::getuid() != 0) {
        ::chmod("locked", 0555);
        EXPECT_FALSE(isWritableFolder("locked"));
        ::chmod("locked", 0755);
    }
}

} // namespace

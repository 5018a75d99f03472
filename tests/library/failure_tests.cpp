// What a failed, refused or stopped conversion leaves behind (nothing but
// what was there), and the type, errno and side of each failure.

#include "library_support.h"
#include "stream_pipes.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace library_test;
namespace fs = std::filesystem;

// Built once, on the first call, and kept until the program ends, so the reference stays good in
// every test. It takes entry 0 of smallSamples(), the big-endian cube: putting another sample
// first there would change the input of the tests here.
const std::string& cube() {
    static const std::string bytes = smallSamples()[0].bytes;
    return bytes;
}

// One way to make convertFile fail on a path. input and output are names inside the scratch
// folder, and a null prepare means that in.ply alone is enough of a setup.
struct FileErrorCase {
    const char* name;
    std::function<void(const ScratchFolder&)> prepare; // in.ply exists already
    std::string input;
    std::string output;
    plyswap::FileError::Side side;
    int error;
};

TEST(Failures, FileErrorsNameTheirSideAndErrno) {
    using Side = plyswap::FileError::Side;
    // The errno values are part of what is checked. For the link loop, a points to b and b back to
    // a, so following the output name never reaches a file and must end in ELOOP rather than in a
    // file replacing the link.
    const std::vector<FileErrorCase> cases = {
        {"missing input", nullptr, "missing.ply", "out.ply", Side::input, ENOENT},
        {"input is a folder", [](const ScratchFolder& f) { fs::create_directory(f / "dir"); },
         "dir", "out.ply", Side::input, EISDIR},
        {"output folder missing", nullptr, "in.ply", "nowhere/out.ply", Side::output, ENOENT},
        {"output is a folder", [](const ScratchFolder& f) { fs::create_directory(f / "dir"); },
         "in.ply", "dir", Side::output, EISDIR},
        {"output link loop",
         [](const ScratchFolder& f) {
             // Link targets are plain names, resolved from the folder that holds the link. A link
             // may be made before its target exists, which is what lets the pair close into a
             // loop.
             fs::create_symlink("b", f / "a");
             fs::create_symlink("a", f / "b");
         },
         "in.ply", "a", Side::output, ELOOP},
    };
    for (const FileErrorCase& test : cases) {
        SCOPED_TRACE(test.name);
        const ScratchFolder folder;
        writeWhole(folder / "in.ply", cube());
        if (test.prepare) {
            test.prepare(folder);
        }
        // Taken after prepare, so the folders and links a case makes for itself count as already
        // there. Whatever the comparison at the end finds beyond them was left by the conversion.
        const std::vector<std::string> before = folder.names();
        try {
            plyswap::convertFile(folder / test.input, folder / test.output);
            ADD_FAILURE() << "no error";
        } catch (const plyswap::FileError& error) {
            EXPECT_EQ(error.code().value(), test.error) << error.what();
            EXPECT_EQ(error.side(), test.side);
            // The error must carry the path as the caller gave it, not a resolved one: for the
            // link loop that is a, the name passed as output.
            EXPECT_EQ(error.file(), folder / (test.side == Side::input ? test.input : test.output));
        }
        EXPECT_EQ(folder.names(), before);
    }
}

TEST(Failures, ContentErrorsLeaveAnExistingOutputAsItWas) {
    std::string shortBody = cube();
    // The header still promises the whole cube, so the data ends 3 bytes before the last element
    // does.
    shortBody.resize(shortBody.size() - 3);
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"not a PLY file", "solid cube\nfacet normal 0 0 1\n"},
        {"unknown type",
         "ply\nformat binary_big_endian 1.0\nelement v 1\nproperty quad x\nend_header\n"},
        {"short body", shortBody},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const ScratchFolder folder;
        writeWhole(folder / "in.ply", bytes);
        writeWhole(folder / "out.ply", "old contents");
        // The same bytes go through the three ways in: files here, then memory, then pipes. Only
        // the file form has an old output to protect, so its contents and the folder's names are
        // compared before going on.
        EXPECT_THROW(plyswap::convertFile(folder / "in.ply", folder / "out.ply"), plyswap::Error);
        EXPECT_EQ(readWhole(folder / "out.ply"), "old contents");
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.ply", "out.ply"}));
        EXPECT_THROW(plyswap::convertBytes(bytesOf(bytes)), plyswap::Error);
        // A stream that fails within its first MiB sends nothing.
        std::string received;
        // convertThroughPipes fills received before it throws again, so the string can be checked
        // after the exception.
        EXPECT_THROW(convertThroughPipes(bytes, {}, &received), plyswap::Error);
        EXPECT_EQ(received, "");
    }
}

// Past the first MiB a stream's output goes on as it is made: a later error
// cannot call it back, and the last progress says how much was sent.
TEST(Failures, AStreamFailingLateToldWhatItSent) {
    // A vertex takes 21 bytes, so the body is 6,300,000 bytes, far beyond the first MiB. Cutting 5
    // bytes leaves 16 of the last record: the three floats and half of the double. The error can
    // therefore only show at the very end, when much has been sent.
    std::string cut = bigPointCloud(300000);
    cut.resize(cut.size() - 5);
    std::uint64_t lastWritten = 0;
    plyswap::Options options;
    // Keeps only the latest count. The callback holds lastWritten by reference, so the variable
    // has to outlive the conversion.
    options.progress = [&](const plyswap::Progress& progress) {
        lastWritten = progress.bytesWritten;
    };
    std::string received;
    EXPECT_THROW(convertThroughPipes(cut, options, &received), plyswap::Error);
    EXPECT_GT(received.size(), 1024u * 1024u);
    // Equality, not a bound: a caller must be able to tell from the last progress exactly how many
    // bytes the other side holds.
    EXPECT_EQ(received.size(), lastWritten);
    // What was sent must be a true beginning of the full result. The reference is made from the
    // uncut cloud, since batchOutput throws when the command fails, and bigPointCloud gives the
    // same bytes for the same count. Should received be longer than the reference, substr stops at
    // its end and the comparison fails.
    EXPECT_EQ(received,
              batchOutput(bigPointCloud(300000), plyswap::Target::flip).substr(0, received.size()));
}

TEST(Failures, TheInputItselfIsReplacedOnlyWhenAskedFor) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cube());
    fs::create_symlink("in.ply", folder / "link.ply");
    fs::create_hard_link(folder / "in.ply", folder / "hard.ply");
    // Three ways to reach one file: the same path, a symbolic link and a hard link. Comparing path
    // strings would catch only the first, and even resolving links would miss the hard link.
    for (const char* name : {"in.ply", "link.ply", "hard.ply"}) {
        try {
            plyswap::convertFile(folder / "in.ply", folder / name);
            ADD_FAILURE() << name;
        } catch (const plyswap::Error& error) {
            EXPECT_STREQ(error.what(), "the output is the input itself");
        }
    }
    EXPECT_EQ(readWhole(folder / "in.ply"), cube());

    // With a second hard link it would not be replaced (see below).
    fs::remove(folder / "hard.ply");
    ::chmod((folder / "in.ply").c_str(), 0640);
    plyswap::Options options;
    options.replaceInput = true;
    // Both sides name the link, yet the new contents must land in in.ply and the link must stay a
    // link. Replacing link.ply itself would leave in.ply with its old bytes and fail the checks
    // below.
    plyswap::convertFile(folder / "link.ply", folder / "link.ply", options);
    EXPECT_EQ(readWhole(folder / "in.ply"), batchOutput(cube(), plyswap::Target::flip));
    EXPECT_TRUE(fs::is_symlink(folder / "link.ply"));
    // The mode 0640 set above must survive the replacement. A file made anew with mode 0666 under
    // the common umask 022 would show 0644 instead.
    EXPECT_EQ(fs::status(folder / "in.ply").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.ply", "link.ply"}));
}

// Replacing a file in place gives the new contents to one name only: a file
// with other hard links is refused, whatever name reaches it, and every
// name keeps its bytes.
TEST(Failures, ReplacingAFileWithOtherHardLinksIsRefused) {
    // links are made in order, with the new name first and the existing file second. replaced is
    // passed as both input and output.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name, hard link to
        std::string replaced;                                   // by convertFile(x, x)
        bool refused;
    };
    const std::vector<Case> cases = {
        {"one name", {}, "in.ply", false},
        {"a second hard link", {{"other.ply", "in.ply"}}, "in.ply", true},
        {"named by the second link", {{"other.ply", "in.ply"}}, "other.ply", true},
        {"through a symbolic link", {{"twin.ply", "in.ply"}}, "sym.ply", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ScratchFolder folder;
        writeWhole(folder / "in.ply", cube());
        // Made in every case, also where it is not used: a symbolic link does not raise the link
        // count of its target, so "one name" still has a count of 1 and is replaced.
        fs::create_symlink("in.ply", folder / "sym.ply");
        for (const auto& [name, to] : test.links) {
            fs::create_hard_link(folder / to, folder / name);
        }
        const std::vector<std::string> before = folder.names();
        plyswap::Options options;
        options.replaceInput = true;
        const fs::path replaced = folder / test.replaced;
        if (test.refused) {
            try {
                plyswap::convertFile(replaced, replaced, options);
                ADD_FAILURE() << "replaced";
            } catch (const plyswap::Error& error) {
                // The count includes the file's own name: in.ply and one more link make 2. The
                // message is matched in part, so the words around it may change.
                EXPECT_NE(std::string(error.what()).find("has 2 hard links"), std::string::npos)
                    << error.what();
            }
        } else {
            plyswap::convertFile(replaced, replaced, options);
        }
        // A refusal leaves the cube as it was, and a replacement gives the flipped one. The same
        // value is then expected under the hard-linked names, which share one file with in.ply.
        const std::string expected =
            test.refused ? cube() : batchOutput(cube(), plyswap::Target::flip);
        EXPECT_EQ(readWhole(folder / "in.ply"), expected);
        for (const auto& link : test.links) {
            EXPECT_EQ(readWhole(folder / link.first), expected);
        }
        EXPECT_EQ(folder.names(), before);
    }
}

TEST(Failures, LinksKeepTheirPlaceAndTheirTargetIsWritten) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cube());
    fs::create_directory(folder / "sub");
    writeWhole(folder / "sub" / "old.ply", "old");
    // A chain of two links, the second relative to its own folder.
    fs::create_symlink("sub/hop", folder / "chain");
    // Resolved from sub, where hop lies, so the chain ends at sub/old.ply. Code that resolved the
    // second step from the scratch folder would look for old.ply beside in.ply and write to the
    // wrong place.
    fs::create_symlink("old.ply", folder / "sub" / "hop");
    // The target does not exist yet. Converting to this link must create sub/new.ply and not put a
    // file where the link is.
    fs::create_symlink("sub/new.ply", folder / "dangling");
    const std::string expected = batchOutput(cube(), plyswap::Target::flip);
    plyswap::convertFile(folder / "in.ply", folder / "chain");
    plyswap::convertFile(folder / "in.ply", folder / "dangling");
    EXPECT_TRUE(fs::is_symlink(folder / "chain"));
    EXPECT_TRUE(fs::is_symlink(folder / "sub" / "hop"));
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_EQ(readWhole(folder / "sub" / "old.ply"), expected);
    EXPECT_EQ(readWhole(folder / "sub" / "new.ply"), expected);
    // names() looks at the top level only, so this shows that nothing was left beside the links,
    // but says nothing of the inside of sub.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"chain", "dangling", "in.ply", "sub"}));
}

TEST(Failures, NewFilesFollowTheUmaskAndDevicesAreStreams) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cube());
    // The umask belongs to the whole process, so it is put back right after the one conversion
    // that needs it. A new file asked for with 0666 under 027 gets 0640, the permissions checked
    // below.
    const mode_t previous = ::umask(027);
    plyswap::convertFile(folder / "in.ply", folder / "new.ply");
    ::umask(previous);
    EXPECT_EQ(fs::status(folder / "new.ply").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The device keeps nothing to read back, so the reported count is compared with the size of
    // the command line's output.
    const plyswap::Report report = plyswap::convertFile(folder / "in.ply", "/dev/null");
    EXPECT_EQ(report.bytesWritten, batchOutput(cube(), plyswap::Target::flip).size());
}

TEST(Failures, WriterErrorsComeBackToTheCaller) {
    // On Linux, writes to this device fail with ENOSPC, which stands in for a full disk. Systems
    // without it skip the test.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", bigPointCloud(200000));
    // The input is big-endian, so flip has to swap the values while big asks for the order they
    // already have. The write error must come back in both cases.
    for (const plyswap::Target target : {plyswap::Target::flip, plyswap::Target::big}) {
        plyswap::Options options;
        options.target = target;
        try {
            plyswap::convertFile(folder / "in.ply", "/dev/full", options);
            ADD_FAILURE() << "a full device took everything";
        } catch (const plyswap::FileError& error) {
            EXPECT_EQ(error.code().value(), ENOSPC);
            EXPECT_EQ(error.side(), plyswap::FileError::Side::output);
        }
    }
}

TEST(StopAndProgress, ProgressIsToldAlongTheWayAndAtTheEnd) {
    const std::string cloud = bigPointCloud(600000); // about 12 MiB
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cloud);
    std::vector<plyswap::Progress> told;
    plyswap::Options options;
    // Copies every report, so that the sequence can be checked afterwards and not only its last
    // entry.
    options.progress = [&](const plyswap::Progress& progress) { told.push_back(progress); };
    const plyswap::Report report =
        plyswap::convertFile(folder / "in.ply", folder / "out.ply", options);
    ASSERT_GE(told.size(), 3u);
    // Starts at 1 because each entry is compared with the one before. Equal counts are allowed, a
    // step back is not.
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GE(told[i].bytesRead, told[i - 1].bytesRead);
        EXPECT_EQ(told[i].totalBytes, static_cast<std::int64_t>(cloud.size()));
    }
    EXPECT_EQ(told.back().bytesRead, report.bytesRead);
    EXPECT_EQ(told.back().bytesWritten, report.bytesWritten);

    // The callback refers to told itself, so after clearing it the same options can record a
    // second run.
    told.clear();
    std::string cut = cloud.substr(0, cloud.size() / 2);
    EXPECT_THROW(plyswap::convertBytes(bytesOf(cut), options), plyswap::Error);
    ASSERT_FALSE(told.empty());
    // Even when the input turns out too short, the last report must count all the bytes that were
    // there, up to the cut.
    EXPECT_EQ(told.back().bytesRead, cut.size());
}

TEST(StopAndProgress, AStopLeavesNothingBehind) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", bigPointCloud(600000));
    writeWhole(folder / "out.ply", "old contents");
    for (const plyswap::Target target : {plyswap::Target::flip, plyswap::Target::big}) {
        std::atomic<bool> stop{false};
        plyswap::Options options;
        options.target = target;
        options.stop = &stop;
        // Raised from inside the first progress call, so the stop comes while a conversion is
        // under way, without a second thread or any timing.
        options.progress = [&](const plyswap::Progress&) { stop = true; };
        EXPECT_THROW(plyswap::convertFile(folder / "in.ply", folder / "out.ply", options),
                     plyswap::Stopped);
        EXPECT_EQ(readWhole(folder / "out.ply"), "old contents");
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.ply", "out.ply"}));
        // The flag is still up from the conversion above and nothing lowers it, so this call
        // starts with the stop already asked for. The temporary string lives until the end of the
        // whole expression, long enough for the span made from it.
        EXPECT_THROW(plyswap::convertBytes(bytesOf(readWhole(folder / "in.ply")), options),
                     plyswap::Stopped);
    }
    // A flag set before the start must count even for an input as small as the cube, which could
    // be finished before a later look at the flag.
    std::atomic<bool> stop{true};
    plyswap::Options options;
    options.stop = &stop;
    EXPECT_THROW(convertThroughPipes(cube(), options), plyswap::Stopped);
}

// A named pipe whose other end never comes, or a pipe that never speaks,
// keeps an open or a read waiting: the stop flag ends the wait without any
// signal (the test installs no handler, so a wait left to a signal would
// never end).
TEST(StopAndProgress, AStopEndsAWaitForASilentPipe) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cube());
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // Both ends stay open until the end of the test. With the write end closed, a read would see
    // the end of the input at once instead of waiting.
    int silent[2];
    ASSERT_EQ(::pipe(silent), 0);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Opening a named pipe waits for the other side: a reader for a writer, a writer for a reader.
    // The first two entries wait in such an open, the third in a read on a pipe that is already
    // open.
    const std::vector<std::pair<const char*, std::function<void(const plyswap::Options&)>>> waits =
        {
            {"open of a pipe no one writes",
             [&](const plyswap::Options& o) {
                 plyswap::convertFile(folder / "pipe", folder / "out.ply", o);
             }},
            {"open of a pipe no one reads",
             [&](const plyswap::Options& o) {
                 plyswap::convertFile(folder / "in.ply", folder / "pipe", o);
             }},
            {"read of a pipe whose writer is silent",
             [&](const plyswap::Options& o) { plyswap::convertStream(silent[0], sink, o); }},
        };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        std::atomic<bool> stop{false};
        plyswap::Options options;
        options.stop = &stop;
        // The conversion holds this thread, so another one has to raise the flag. The 200 ms give
        // the wait time to begin; a shorter pause could test only a stop that was asked for
        // beforehand.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        EXPECT_THROW(wait(options), plyswap::Stopped);
        // Must come before stop goes out of scope, since the thread writes to it, and destroying a
        // thread that was not joined ends the program. EXPECT_THROW also catches exceptions of
        // other types, so this line is reached then too.
        stopper.join();
        // out.ply must not appear, and the named pipe must still be there under its name.
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.ply", "pipe"}));
    }
    ::close(silent[0]);
    ::close(silent[1]);
    ::close(sink);
}

} // namespace

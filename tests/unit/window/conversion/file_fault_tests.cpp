// Whole conversions that meet the file system's own failures: a folder named
// as the output, an output the user may only read, a file-size limit, one
// file named for both input and output. Whatever fails, the output must hold
// exactly the bytes that the steps before the failure wrote, whether the
// channels reach the file directly or through the write-behind buffer.
#include "support/fault_helpers.h"
#include "support/ply_fixtures.h"

#include "window/files/buffered_file_system.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>

using ply::Order;
using ply::screenRow;

namespace {

namespace fs = std::filesystem;

constexpr const char* accessError = "Path/File access error";
constexpr uid_t nobody = 65534;

// Where a buffered channel hands held bytes to the system, and so where it
// reports that they could not go: any write (when the bytes held are not
// followed on, or overflow the buffer), the reads of a file that is also
// being written, the closes, and the end of the conversion.
const std::set<StepNumber> handOverSteps = {114, 116, 154, 158, 167, 171, 221, 235,
                                            259, 261, 271, 285, 299, 300, 302};

std::string replaceLine2(const std::string& header, std::string_view line2) {
    const std::size_t start = header.find('\n') + 1;
    const std::size_t end = header.find('\n', start);
    return header.substr(0, start) + std::string(line2) + header.substr(end);
}

// Two vertices of three floats and one triangle, big-endian: 166 header
// bytes (line 2 at positions 5 to 33), 37 body bytes.
const std::string meshHeader = ply::meshHeader("format binary_big_endian 1.0", 2, 1);

std::string meshBody() {
    std::string body;
    for (float value : {1.5f, -2.0f, 0.25f, 3.0f, 4.5f, -0.5f}) {
        body += ply::floatWord(value, Order::big);
    }
    body += '\x03';
    for (std::uint32_t index : {0u, 1u, 0x01020304u}) {
        body += ply::word(index, Order::big);
    }
    return body;
}

const std::string meshInput = meshHeader + meshBody();

// What a conversion that meets no failure writes: 169 header bytes (line 2,
// now 3 bytes longer, at 5 to 36), then the 37 body bytes reversed.
const std::string meshOutput = replaceLine2(meshHeader, "format binary_little_endian 1.0") +
                               ply::reversedBody(meshBody(), 2, 3, 1);

// Every write of the mesh's conversion: a header byte copied, line 2 written
// again with its line feed, a vertex value, a face's count byte, an index.
const std::set<StepNumber> meshWriteSteps = {116, 167, 171, 235, 261, 285};
constexpr std::size_t meshWrites = 166 + 31 + 1 + 6 + 1 + 3;

// Each test works in a folder of its own, made current so that short names
// are typed as a user would. Parameterised by how channels reach files.
class FaultedConversion : public ::testing::TestWithParam<Channels> {
protected:
    std::string file(std::string_view name) const { return folder_.file(name); }
    FileSystem& files() const { return fileSystemOf(GetParam()); }
    bool buffered() const { return GetParam() != Channels::direct; }

    CurrentFolder folder_;
};

std::string paramName(const ::testing::TestParamInfo<Channels>& info) {
    return channelsName(info.param);
}

// The run continued after its boxes: the summary was printed.
void expectSummaryShown(const RunRecord& record) {
    ASSERT_EQ(record.rows.size(), 25u);
    EXPECT_EQ(record.rows[15], screenRow("VERTEX  2 "));
    EXPECT_EQ(record.rows[17], screenRow("VFLOAT  3 "));
}

void expectEveryBoxIs75(const RunRecord& record) {
    for (const auto& box : record.boxes) {
        EXPECT_EQ(box.caption, "Unhandled Error #75");
        EXPECT_EQ(box.text.substr(box.text.find('\n')),
                  "\n" + std::string(accessError) + "\nContinue?");
    }
}

// A whole conversion, every box answered Yes, with writes past the limit
// refused as on a full disk (the signal that would end the process is
// ignored, so the write fails with an error instead).
std::string convertWithinFileSize(Channels channels, rlim_t limit, std::string_view inputName,
                                  std::string_view outputName,
                                  std::chrono::milliseconds timeout = HeadlessRun::defaultTimeout) {
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) {
        return "skip:the file-size limit cannot be set";
    }
    std::signal(SIGXFSZ, SIG_IGN);
    return encodeRecord(convertRecorded(fileSystemOf(channels), inputName, outputName, timeout));
}

// Gives up the superuser's rights for good: permission bits then bind the
// process. Returns why not, or an empty text.
std::string dropPrivileges() {
    if (::geteuid() != 0) {
        return {};
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        return "the superuser's rights cannot be dropped";
    }
    return {};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Channels, FaultedConversion,
                         ::testing::Values(Channels::direct, Channels::buffered), paramName);

TEST_P(FaultedConversion, FolderNamedAsOutputIs53AtItsOpen) {
    writeFileBytes(file("in.ply"), meshInput);
    fs::create_directory(file("out.ply"));

    const RunRecord record = convertRecorded(files(), "in.ply", "out.ply");

    EXPECT_TRUE(record.reachedEnd);
    ASSERT_FALSE(record.boxes.empty());
    EXPECT_EQ(record.boxes[0].caption, "Unhandled Error #53");
    EXPECT_EQ(record.boxes[0].text, "Line:96\nFile not found\nContinue?");
    EXPECT_TRUE(fs::is_directory(file("out.ply")));
    EXPECT_TRUE(fs::is_empty(file("out.ply")));
}

// The superuser may write any file, so the run drops to an ordinary user in
// a child process; the files it needs are made for it first.
TEST_P(FaultedConversion, OutputTheUserMayOnlyReadOpensReadOnlyAndEveryWriteIs75) {
    const std::string oldOutput = "old output, never to be written over";
    writeFileBytes(file("in.ply"), meshInput);
    writeFileBytes(file("out.ply"), oldOutput);
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    fs::permissions(file("in.ply"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(file("out.ply"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const Channels channels = GetParam();
    const ChildOutcome outcome = runInChild([channels]() -> std::string {
        if (std::string why = dropPrivileges(); !why.empty()) {
            return "skip:" + why;
        }
        const int probe = ::open("out.ply", O_RDWR);
        if (probe >= 0) {
            ::close(probe);
            return "skip:this user may write a file whatever its permission bits say";
        }
        return encodeRecord(convertRecorded(fileSystemOf(channels), "in.ply", "out.ply"));
    });
    ASSERT_EQ(outcome.exitCode, 0);
    if (outcome.report.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << outcome.report.substr(5);
    }
    const RunRecord record = decodeRecord(outcome.report);

    EXPECT_TRUE(record.reachedEnd);
    ASSERT_FALSE(record.boxes.empty());
    EXPECT_EQ(record.boxes[0].text, "Line:116\nPath/File access error\nContinue?");
    expectEveryBoxIs75(record);
    std::set<StepNumber> steps;
    for (const auto& box : record.boxes) {
        steps.insert(stepOf(box));
    }
    EXPECT_EQ(steps, meshWriteSteps);
    EXPECT_EQ(record.boxes.size(), meshWrites);
    expectSummaryShown(record);
    EXPECT_EQ(readFileBytes(file("out.ply")), oldOutput);
}

// A file-size limit refuses every byte past it. Direct channels report the
// refusal at the write that reached past the limit; a buffered channel at
// the step that handed the held bytes over. Either way the file holds the
// bytes up to the limit and no others, and the run goes on to its end.
class FileSizeLimit : public FaultedConversion {};

INSTANTIATE_TEST_SUITE_P(Channels, FileSizeLimit,
                         ::testing::Values(Channels::direct, Channels::buffered,
                                           Channels::smallBuffer),
                         paramName);

TEST_P(FileSizeLimit, OutputHoldsTheBytesUpToTheLimitAndTheRunGoesOn) {
    struct Case {
        rlim_t limit;
        StepNumber directStep; // the write that crossed the limit
    };
    const Case cases[] = {
        {2, 116},   // the third header byte
        {20, 116},  // within line 2 as first copied
        {34, 167},  // line 2 written again: its 31st byte lands on 35
        {35, 171},  // ... and its line feed on 36
        {171, 235}, // two bytes into the first vertex value
        {193, 261}, // the face's count byte
        {195, 285}, // two bytes into the face's first index
    };
    writeFileBytes(file("in.ply"), meshInput);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        fs::remove(file("out.ply"));
        const Channels channels = GetParam();
        const ChildOutcome outcome = runInChild(
            [&] { return convertWithinFileSize(channels, c.limit, "in.ply", "out.ply"); });
        ASSERT_EQ(outcome.exitCode, 0);
        ASSERT_NE(outcome.report.rfind("skip:", 0), 0u) << outcome.report;
        const RunRecord record = decodeRecord(outcome.report);

        EXPECT_EQ(readFileBytes(file("out.ply")), meshOutput.substr(0, c.limit));
        EXPECT_TRUE(record.reachedEnd);
        ASSERT_FALSE(record.boxes.empty());
        expectEveryBoxIs75(record);
        if (buffered()) {
            // With the program's buffer a file this small is held whole
            // until the output is closed (step 300); a small buffer hands
            // it over at writes along the way.
            EXPECT_TRUE(handOverSteps.contains(stepOf(record.boxes[0]))) << record.boxes[0].text;
        } else {
            EXPECT_EQ(stepOf(record.boxes[0]), c.directStep);
        }
        expectSummaryShown(record);
    }
}

// A limit in the middle of a body many buffers long: the hand-over that
// meets it fails while the runs after it are being converted ahead. The
// steps that handed runs over report the failures, the file holds exactly
// the bytes up to the limit, and the run goes on to its end.
TEST(FileSizeLimitAtScale, RunsConvertedAheadLeaveTheBytesUpToTheLimit) {
    constexpr int vertices = 60000;
    constexpr int faces = 60000;
    std::string body;
    for (int i = 0; i < vertices * 3; ++i) {
        body += ply::word(static_cast<std::uint32_t>(i) * 2654435761u, Order::big);
    }
    for (int face = 0; face < faces; ++face) {
        body += '\x03';
        for (int corner = 0; corner < 3; ++corner) {
            body += ply::word(static_cast<std::uint32_t>(face + corner), Order::big);
        }
    }
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", vertices, faces);
    const std::string converted = replaceLine2(header, "format binary_little_endian 1.0") +
                                  ply::reversedBody(body, vertices, 3, faces);
    CurrentFolder folder;
    writeFileBytes(folder.file("in.ply"), header + body);
    // Three buffers and a few bytes in: within a vertex value.
    const rlim_t limit = 3 * BufferedFileSystem::defaultBufferBytes + 1001;
    const ChildOutcome outcome = runInChild(
        [&] { return convertWithinFileSize(Channels::buffered, limit, "in.ply", "out.ply"); });
    ASSERT_EQ(outcome.exitCode, 0);
    ASSERT_NE(outcome.report.rfind("skip:", 0), 0u) << outcome.report;
    const RunRecord record = decodeRecord(outcome.report);

    EXPECT_TRUE(readFileBytes(folder.file("out.ply")) == converted.substr(0, limit));
    EXPECT_TRUE(record.reachedEnd);
    ASSERT_FALSE(record.boxes.empty());
    expectEveryBoxIs75(record);
    for (const auto& box : record.boxes) {
        EXPECT_TRUE(handOverSteps.contains(stepOf(box))) << box.text;
    }
}

// When held bytes cannot be handed over, the write that asked for the hand-
// over must still be made. The rewrite of line 2 goes back to position 5;
// if the bytes held then lie past the limit, their failure must not take the
// first byte of the new format line with it: the limit allows that byte.
// The line is indented so that the byte it would leave behind is a blank.
// The program's buffer holds bytes past the limit at that point only when
// line 2 is longer than the buffer; a small buffer does so at once.
TEST_P(FileSizeLimit, FailedHandOverBeforeLine2IsWrittenAgainKeepsTheNewFormatLine) {
    const std::size_t indent =
        GetParam() == Channels::buffered ? BufferedFileSystem::defaultBufferBytes : 3;
    const std::string header =
        ply::header({"ply", std::string(indent, ' ') + "format binary_big_endian 1.0",
                     "element vertex 1", "property float x", "element face 1", "end_header"});
    writeFileBytes(file("in.ply"), header + ply::floatWord(1.0f, Order::big) + "\x03");
    constexpr rlim_t limit = 12;

    const Channels channels = GetParam();
    const ChildOutcome outcome =
        runInChild([&] { return convertWithinFileSize(channels, limit, "in.ply", "out.ply"); });
    ASSERT_EQ(outcome.exitCode, 0);
    const RunRecord record = decodeRecord(outcome.report);

    EXPECT_EQ(readFileBytes(file("out.ply")), "ply\nformat b");
    EXPECT_TRUE(record.reachedEnd);
    ASSERT_FALSE(record.boxes.empty());
    expectEveryBoxIs75(record);
}

// A conversion that ends before its body (no counts, or line 1 rejected)
// goes to the end prompt with both channels open; what they still hold must
// reach the file there, and a failure must be shown like any other.
TEST_P(FaultedConversion, BytesThatCannotGoOverAtAnEarlyEndAreReported) {
    struct Case {
        const char* input;
        const char* shown; // a line printed after the header pass
        int row;
    };
    const Case cases[] = {
        {"ply\nformat binary_big_endian 1.0\nend_header\n", "CAN NOT PROCESS FILE", 15},
        {"PLY\nformat binary_big_endian 1.0\n", "Can not read this type of file", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        writeFileBytes(file("in.ply"), c.input);
        fs::remove(file("out.ply"));
        const Channels channels = GetParam();
        const ChildOutcome outcome = runInChild([&] {
            return convertWithinFileSize(channels, 2, "in.ply", "out.ply", std::chrono::seconds(5));
        });
        ASSERT_EQ(outcome.exitCode, 0);
        const RunRecord record = decodeRecord(outcome.report);

        EXPECT_EQ(readFileBytes(file("out.ply")), std::string(c.input).substr(0, 2));
        EXPECT_TRUE(record.reachedEnd);
        ASSERT_FALSE(record.boxes.empty());
        expectEveryBoxIs75(record);
        // Direct: the third byte of line 1. Buffered: the whole header is
        // held until the channels are handed over before the end prompt.
        EXPECT_EQ(stepOf(record.boxes[0]), buffered() ? 302u : 116u);
        ASSERT_EQ(record.rows.size(), 25u);
        EXPECT_EQ(record.rows[static_cast<std::size_t>(c.row - 1)], screenRow(c.shown));
    }
}

// Input and output may name the same file: both opens succeed and both
// channels reach the one file. Each byte is read as it was before the
// conversion wrote over it, so the file ends up converted whichever way its
// format line changes length, and buffered channels make exactly what
// direct ones do, on the file and on the screen. A file-size limit bounds
// any run that would feed on its own output.
TEST(SameFileForInputAndOutput, BufferedChannelsGiveWhatDirectOnesGive) {
    const std::string littleHeader = ply::meshHeader("format binary_little_endian 1.0", 2, 1);
    std::string littleBody;
    for (float value : {1.5f, -2.0f, 0.25f, 3.0f, 4.5f, -0.5f}) {
        littleBody += ply::floatWord(value, Order::little);
    }
    littleBody += '\x03' + ply::word(0, Order::little) + ply::word(1, Order::little) +
                  ply::word(2, Order::little);
    const std::string littleInput = littleHeader + littleBody;
    const std::string littleConverted = replaceLine2(littleHeader, "format binary_big_endian 1.0") +
                                        ply::reversedBody(littleBody, 2, 3, 1);
    // A line 2 as long as its replacement: the file is converted in place.
    const std::string sameLengthHeader =
        replaceLine2(meshHeader, "format binary_big_endian 1.0   ");
    const std::string sameLengthInput = sameLengthHeader + meshBody();
    const std::string sameLengthConverted =
        replaceLine2(sameLengthHeader, "format binary_little_endian 1.0") +
        ply::reversedBody(meshBody(), 2, 3, 1);
    constexpr rlim_t limit = 4096;

    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        // The new line 2 is 3 bytes shorter: every byte is read before it
        // is written over, and the last 3 bytes of the old file stay.
        {"little-endian", littleInput,
         littleConverted + littleInput.substr(littleConverted.size())},
        {"same length", sameLengthInput, sameLengthConverted},
        // The new line 2 is 3 bytes longer and is written over the start of
        // line 3 before that is read; the file grows by those 3 bytes.
        {"big-endian", meshInput, meshOutput},
    };
    const CurrentFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string directFile;
        RunRecord direct;
        for (Channels channels : {Channels::direct, Channels::buffered, Channels::smallBuffer}) {
            SCOPED_TRACE(channelsName(channels));
            writeFileBytes(folder.file("mesh.ply"), c.input);
            const ChildOutcome outcome = runInChild(
                [&] { return convertWithinFileSize(channels, limit, "mesh.ply", "mesh.ply"); });
            ASSERT_EQ(outcome.exitCode, 0);
            const RunRecord record = decodeRecord(outcome.report);
            const std::string result = readFileBytes(folder.file("mesh.ply"));
            EXPECT_TRUE(record.reachedEnd);
            if (channels == Channels::direct) {
                EXPECT_EQ(result, c.expected);
                directFile = result;
                direct = record;
                continue;
            }
            EXPECT_EQ(result, directFile);
            EXPECT_EQ(record.rows, direct.rows);
        }
    }
}

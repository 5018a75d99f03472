// Failures met by a whole conversion: the box each one shows, with its step,
// and what the run does after Yes or No.
#include "support/headless_run.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using ply::screenRow;

namespace {

// Runs each test inside a temporary folder, so that the short names typed into the conversion and
// the full paths from file() reach the same files. TearDown leaves the folder before the fixture's
// members are destroyed, which is when the folder is removed.
class ConversionError : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    std::string file(std::string_view name) const { return folder_.file(name); }

    TemporaryFolder folder_;
    std::filesystem::path previous_;
};

const std::string smallHeader =
    ply::header({"ply", "format binary_big_endian 1.0", "element vertex 1", "property float x",
                 "element face 1", "property list uchar int vertex_indices", "end_header"});
// Seventeen bytes: four for the vertex's one float, one for the list count 3, and twelve for the
// three indices.
const std::string smallBody = ply::floatWord(2.0f, ply::Order::big) + "\x03" +
                              ply::word(0, ply::Order::big) + ply::word(1, ply::Order::big) +
                              ply::word(2, ply::Order::big);

StepNumber stepOf(const ScriptedDialog::Shown& box) {
    // Skips the five characters of "Line:"; stoul then stops at the line feed that follows the
    // number.
    return static_cast<StepNumber>(std::stoul(box.text.substr(5)));
}

} // namespace

TEST(ErrorDialogText, CaptionAndThreeLines) {
    EXPECT_EQ(errorDialogCaption(76), "Unhandled Error #76");
    EXPECT_EQ(errorDialogText(5, 123), "Line:123\nIllegal function call\nContinue?");
    EXPECT_EQ(errorDialogText(99, 7), "Line:7\nUnprintable error\nContinue?");
    EXPECT_EQ(criticalCaption(257), "Critical Error #1");
    EXPECT_EQ(criticalCaption(516), "Critical Error #16");
    EXPECT_EQ(criticalCaption(11), "Critical Error");
    EXPECT_STREQ(criticalMessage(11), "Division by zero");
    EXPECT_STREQ(criticalMessage(502), "Out of memory");
}

// No answers are queued, so each box gets a Yes and the run goes on to its end with an output that
// was never opened. The failed open is reported once, as 76; after that each write meets the
// missing channel and reports 52.
TEST_F(ConversionError, OutputInMissingFolderThenEveryWriteReports52) {
    writeFileBytes(file("in.ply"), smallHeader + smallBody);

    HeadlessRun run;
    ASSERT_TRUE(run.convert("in.ply", "nodir/out.ply"));

    const auto boxes = run.dialog.shown();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].caption, "Unhandled Error #76");
    EXPECT_EQ(boxes[0].text, "Line:96\nPath not found\nContinue?");
    // The set drops repeats: it shows which steps failed, while the number of boxes below shows
    // how often.
    std::set<StepNumber> steps;
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].caption, "Unhandled Error #52");
        EXPECT_NE(boxes[i].text.find("\nBad file name or number\nContinue?"), std::string::npos);
        steps.insert(stepOf(boxes[i]));
    }
    // Header bytes, the rewritten format line and its line feed, then the body.
    EXPECT_EQ(steps, (std::set<StepNumber>{116, 167, 171, 235, 261, 285}));
    // One box per header byte, 31 + 1 for line 2 written again, then 1 + 1 + 3.
    EXPECT_EQ(boxes.size(), 1 + smallHeader.size() + 32 + 5);
    // The input was readable throughout, so the vertex count is found and shown although nothing
    // could be written.
    EXPECT_EQ(run.row(14), screenRow("VERTEX  1 "));
    EXPECT_FALSE(fileExists(file("nodir")));
}

// After the failed open, a single failed read is enough to end the header: there is one box for
// step 114, not a series. With no header line read, both counts are missing and the run stops
// there, before any output byte.
TEST_F(ConversionError, InputInMissingFolderReads52AndEndsAtTheCountCheck) {
    HeadlessRun run;
    ASSERT_TRUE(run.convert("nodir/in.ply", "out.ply"));

    const auto boxes = run.dialog.shown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Unhandled Error #76");
    EXPECT_EQ(boxes[0].text, "Line:95\nPath not found\nContinue?");
    EXPECT_EQ(boxes[1].caption, "Unhandled Error #52");
    EXPECT_EQ(boxes[1].text, "Line:114\nBad file name or number\nContinue?");
    EXPECT_EQ(run.row(13), screenRow("VERTEX NOT FOUND!"));
    EXPECT_EQ(run.row(14), screenRow("FACE NOT FOUND!"));
    EXPECT_EQ(run.row(15), screenRow("CAN NOT PROCESS FILE"));
    EXPECT_EQ(readFileBytes(file("out.ply")), "");
}

// Yes to the box resumes the conversion rather than dropping the line: the empty line is still
// replaced by a format line, and the vertex count on the line after it is still found.
TEST_F(ConversionError, EmptyHeaderLineRaises5AtItsLastByte) {
    writeFileBytes(file("in.ply"), "ply\n\nelement vertex 1\nproperty float x\nelement face 1\n"
                                   "end_header\n" + std::string(5, '\0'));

    HeadlessRun run;
    ASSERT_TRUE(run.convert("in.ply", "out.ply"));

    const auto boxes = run.dialog.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Unhandled Error #5");
    EXPECT_EQ(boxes[0].text, "Line:123\nIllegal function call\nContinue?");
    // The empty line 2 is rewritten like any other non-big-endian line.
    EXPECT_EQ(readFileBytes(file("out.ply")).substr(0, 33), "ply\nformat binary_big_endian 1.0\n");
    EXPECT_EQ(run.row(14), screenRow("VERTEX  1 "));
}

TEST_F(ConversionError, EmptyFirstLineIsRejectedWithLengthZero) {
    writeFileBytes(file("in.ply"), "\nply\n");

    HeadlessRun run;
    ASSERT_TRUE(run.convert("in.ply", "out.ply"));

    ASSERT_EQ(run.dialog.shown().size(), 1u);
    EXPECT_EQ(run.row(13), screenRow("Can not read this type of file"));
    EXPECT_EQ(run.row(15), screenRow(""));
    // The rejected line's length, printed with a blank on either side; the line feed does not
    // count towards it.
    EXPECT_EQ(run.row(16), screenRow(" 0 "));
}

// The count is a 1 and sixteen zeros in hexadecimal, which is 2 to the power 64, one more than 64
// bits can hold. After Yes the count stays unset, so the vertex line is reported as not found
// although it is there.
TEST_F(ConversionError, OverlongHexadecimalCountRaises6) {
    writeFileBytes(file("in.ply"), ply::header({"ply", "format binary_big_endian 1.0",
                                                "element vertex &H10000000000000000",
                                                "element face 1", "end_header"}));

    HeadlessRun run;
    ASSERT_TRUE(run.convert("in.ply", "out.ply"));

    const auto boxes = run.dialog.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Unhandled Error #6");
    EXPECT_EQ(boxes[0].text, "Line:190\nOverflow\nContinue?");
    EXPECT_EQ(run.row(13), screenRow("VERTEX NOT FOUND!"));
}

TEST_F(ConversionError, NoEndsTheRunWithoutTheEndPromptAndKeepsWhatWasWritten) {
    // Line 3 is empty: the box comes after lines 1 to 3 were copied.
    writeFileBytes(file("in.ply"), "ply\nformat binary_big_endian 1.0\n\nelement vertex 1\n");

    HeadlessRun run;
    // Queued before the run starts: a box that came while the script was still empty would be
    // answered Yes.
    run.dialog.answerNext(false);
    run.start();
    run.typeLine("in.ply");
    run.typeLine("out.ply");
    // The run is started and typed into step by step and then waited on until it stops, because
    // after a No there is no end prompt to wait for. The blank row 25 below confirms that.
    ASSERT_TRUE(run.waitForStop());

    EXPECT_TRUE(run.flags.exitRequested.load());
    EXPECT_EQ(run.row(25), screenRow(""));
    ASSERT_EQ(run.dialog.shown().size(), 1u);
    // The run is finished before the output is read back, so the comparison sees what it left on
    // disk. The format line has already changed from big to little, and the empty third line is
    // there as a bare line feed.
    run.finish();
    EXPECT_EQ(readFileBytes(file("out.ply")), "ply\nformat binary_little_endian 1.0\n\n");
}

// Failures met by a whole conversion: the box each one shows, with its step,
// and what the run does after Yes or No.
#include "support/headless_run.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

using ply::screenRow;

namespace {

// The tests hand the run bare names such as "in.ply" and use file() for their own reads and
// writes. The two meet in the same place only because folder_ lives as long as the test.
class ConversionError : public ::testing::Test {
protected:
    std::string file(std::string_view name) const { return folder_.file(name); }

    CurrentFolder folder_;
};

// Seventeen big-endian bytes that fit a header with one float per vertex and one triangle: 4 for
// the value, 1 for the corner count, 12 for the three corners. A conversion writes them as five
// items, which is the 5 in the box count of the missing-folder test.
const std::string smallBody = ply::floatWord(2.0f, ply::Order::big) + "\x03" +
                              ply::word(0, ply::Order::big) + ply::word(1, ply::Order::big) +
                              ply::word(2, ply::Order::big);

// Skips the five characters of "Line:" and lets std::stoul stop at the line feed, so
// "Line:96\nPath not found..." gives 96. A text with no number there makes std::stoul throw.
StepNumber stepOf(const ScriptedDialog::Shown& box) {
    return static_cast<StepNumber>(std::stoul(box.text.substr(5)));
}

} // namespace

TEST(ErrorDialogText, CaptionAndThreeLines) {
    EXPECT_EQ(errorDialogCaption(76), "Unhandled Error #76");
    EXPECT_EQ(errorDialogText(5, 123), "Line:123\nIllegal function call\nContinue?");
    // 99 has no message of its own, so the text falls back to "Unprintable error" while the number
    // still reaches the caption elsewhere.
    EXPECT_EQ(errorDialogText(99, 7), "Line:7\nUnprintable error\nContinue?");
    // A critical box does not show the number it is given: 257 is shown as #1 and 516 as #16,
    // while 11 gets a caption without a number.
    EXPECT_EQ(criticalCaption(257), "Critical Error #1");
    EXPECT_EQ(criticalCaption(516), "Critical Error #16");
    EXPECT_EQ(criticalCaption(11), "Critical Error");
    EXPECT_STREQ(criticalMessage(11), "Division by zero");
    EXPECT_STREQ(criticalMessage(502), "Out of memory");
}

// Raises each case's numbers in order with no step-end check between them, as several failures
// inside one step would. In the case {-7, 52} the first number is already stored as 5 when 52
// arrives, so 52 is dropped.
TEST(RaiseError, KeepsTheFirstOrdinaryErrorOfAStep) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> raised;
        std::int32_t pending;
    };
    const Case cases[] = {
        {"one error", {53}, 53},
        {"the second is dropped", {76, 52}, 76},
        {"zero becomes 5", {0}, 5},
        {"a negative number becomes 5", {-7, 52}, 5},
        {"a number without a message is kept", {99}, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostFlags flags;
        ScriptedDialog dialog;
        ErrorState errors(flags, dialog);
        for (std::int32_t number : c.raised) {
            raiseError(errors, number);
        }
        EXPECT_EQ(errors.pendingError.load(), c.pending);
        // The flag has to be up along with the number. The step-end test further down expects both
        // to be cleared once the box is answered with Yes.
        EXPECT_TRUE(errors.eventFlag.load());
    }
}

namespace {

// The step-end check's naps, each of which may change what the host set.
struct StepEndRig {
    // The order of these members matters: errors is built from flags and dialog, so both must be
    // declared before it.
    HostFlags flags;
    ScriptedDialog dialog;
    ErrorState errors{flags, dialog};
    std::vector<int> naps;
    // Run at the given nap (1-based): the host's side of the wait.
    int resumeAtNap = 0;
    // Naps are counted from 1, so the default 0 in either field matches no nap and leaves the
    // flags alone.
    int stopAtNap = 0;

    // The sleep replacement captures nothing and finds its rig through this pointer. Only one rig
    // may therefore be alive at a time: a second would take over the naps of the first, and its
    // destructor would leave null behind.
    static inline StepEndRig* current = nullptr;

    StepEndRig() {
        current = this;
        errors.sleepMs = [](int milliseconds) {
            StepEndRig& rig = *current;
            rig.naps.push_back(milliseconds);
            // The nap is recorded before it is counted, so the first call sees 1. With resumeAtNap
            // at 3, the pause is lifted during the third nap and three naps end up in the list.
            const int nap = static_cast<int>(rig.naps.size());
            if (nap == rig.resumeAtNap) {
                rig.flags.paused = false;
            }
            if (nap == rig.stopAtNap) {
                rig.flags.stopping = true;
            }
            // Without this limit, a check that waits for a flag nobody sets would hang the test
            // program. The failure is not fatal, so the check can still unwind through its normal
            // stop.
            if (nap == 100) {
                ADD_FAILURE() << "the wait never ends";
                rig.flags.stopping = true; // ends every wait of the check
            }
        };
    }
    ~StepEndRig() { current = nullptr; }

    // Runs the check; true when it stopped the program thread.
    bool check(StepNumber step) {
        // ProgramThreadStop is how the check leaves a stopped program thread. Catching it here
        // lets a test go on to look at the flags.
        try {
            stepEndCheck(errors, step);
        } catch (const ProgramThreadStop&) {
            return true;
        }
        return false;
    }
};

} // namespace

// The error is raised before the pause, yet its box may come only after the wait. No answer is
// scripted, and the cleared error and flag show that the run goes on as after Yes.
TEST(StepEndCheck, WaitsOutAPauseThenReportsTheStep) {
    StepEndRig rig;
    raiseError(rig.errors, 70);
    rig.flags.paused = true;
    rig.resumeAtNap = 3;

    EXPECT_FALSE(rig.check(140));

    EXPECT_EQ(rig.naps, (std::vector<int>{10, 10, 10}));
    ASSERT_EQ(rig.dialog.shown().size(), 1u);
    EXPECT_EQ(rig.dialog.shown()[0].text, "Line:140\nPermission denied\nContinue?");
    EXPECT_EQ(rig.errors.pendingError.load(), 0);
    EXPECT_FALSE(rig.errors.eventFlag.load());
    EXPECT_FALSE(rig.flags.programStopped.load());
}

// Stopping wins over both a pause and a pending error: error 52 stays pending and no box is shown.
// In the second case paused is never cleared, so only the stop at nap 2 can end the wait.
TEST(StepEndCheck, StopsWithoutADialogWhenTheHostStops) {
    struct Case {
        const char* name;
        bool pausedFirst;
    };
    for (const Case c : {Case{"stopping already", false}, Case{"stopping while paused", true}}) {
        SCOPED_TRACE(c.name);
        StepEndRig rig;
        raiseError(rig.errors, 52);
        rig.flags.paused = c.pausedFirst;
        if (c.pausedFirst) {
            rig.stopAtNap = 2;
        } else {
            rig.flags.stopping = true;
        }

        EXPECT_TRUE(rig.check(200));

        EXPECT_TRUE(rig.flags.programStopped.load());
        EXPECT_TRUE(rig.dialog.shown().empty());
        EXPECT_EQ(rig.errors.pendingError.load(), 52);
        EXPECT_FALSE(rig.flags.exitRequested.load());
    }
}

// After No the check asks for the exit and then naps until the host sets stopping. These naps last
// 16 ms, against 10 ms in a pause, so the list also tells which wait was running.
TEST(StepEndCheck, NoAsksForTheExitAndKeepsTheErrorPending) {
    StepEndRig rig;
    raiseError(rig.errors, 75);
    rig.dialog.answerNext(false);
    rig.stopAtNap = 2; // the host answers the request

    EXPECT_TRUE(rig.check(235));

    EXPECT_EQ(rig.dialog.shown()[0].caption, "Unhandled Error #75");
    EXPECT_TRUE(rig.flags.exitRequested.load());
    EXPECT_TRUE(rig.flags.programStopped.load());
    EXPECT_EQ(rig.naps, (std::vector<int>{16, 16}));
    EXPECT_EQ(rig.errors.pendingError.load(), 75);
}

TEST_F(ConversionError, OutputInMissingFolderThenEveryWriteReports52) {
    // Line 2 is written again at the steps of the format line it becomes.
    struct Case {
        const char* formatLine;
        std::size_t rewrittenLength;
        std::set<StepNumber> rewriteSteps;
    };
    const Case cases[] = {
        {"format binary_big_endian 1.0", 31, {167, 171}},
        {"format binary_little_endian 1.0", 28, {154, 158}},
        {"comment in place of a format line", 28, {154, 158}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formatLine);
        const std::string header =
            ply::header({"ply", c.formatLine, "element vertex 1", "property float x",
                         "element face 1", "property list uchar int vertex_indices", "end_header"});
        writeFileBytes(file("in.ply"), header + smallBody);

        HeadlessRun run;
        ASSERT_TRUE(run.convert("in.ply", "nodir/out.ply"));

        const auto boxes = run.dialog.shown();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].caption, "Unhandled Error #76");
        EXPECT_EQ(boxes[0].text, "Line:96\nPath not found\nContinue?");
        // A set, because one step reports again for each byte it fails to write. How often is
        // covered by the count of boxes below.
        std::set<StepNumber> steps;
        // Box 0 is the failed open at step 96, so the failed writes start at 1.
        for (std::size_t i = 1; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].caption, "Unhandled Error #52");
            EXPECT_NE(boxes[i].text.find("\nBad file name or number\nContinue?"), std::string::npos);
            steps.insert(stepOf(boxes[i]));
        }
        // Header bytes, the rewritten format line and its line feed, then the body.
        std::set<StepNumber> expected = {116, 235, 261, 285};
        expected.insert(c.rewriteSteps.begin(), c.rewriteSteps.end());
        EXPECT_EQ(steps, expected);
        // One box per header byte and per byte of line 2 written again with
        // its line feed, then one per value and count byte of the body.
        EXPECT_EQ(boxes.size(), 1 + header.size() + c.rewrittenLength + 1 + 5);
        // Reading is not disturbed by the lost output, so the vertex count still reaches the
        // summary.
        EXPECT_EQ(run.row(14), screenRow("VERTEX  1 "));
        EXPECT_FALSE(fileExists(file("nodir")));
    }
}

// One failed read is enough to end the header pass: there is a single 52, not one for each
// expected byte. With no header read, both counts are missing and nothing is written.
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
    EXPECT_EQ(run.row(16), screenRow(" 0 "));
}

// The count is a 1 followed by sixteen zeros in hexadecimal, 2 to the power of 64, one more than
// 64 bits can hold. After Yes the run goes on without a count and reports the vertex element as
// not found, although its line is there.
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
    run.dialog.answerNext(false);
    // The replies are typed one by one and the test waits for the stop, since this run ends at the
    // box and never gets to the end prompt, whose row 25 must stay blank.
    run.start();
    run.typeLine("in.ply");
    run.typeLine("out.ply");
    ASSERT_TRUE(run.waitForStop());

    EXPECT_TRUE(run.flags.exitRequested.load());
    EXPECT_EQ(run.row(25), screenRow(""));
    ASSERT_EQ(run.dialog.shown().size(), 1u);
    run.finish();
    EXPECT_EQ(readFileBytes(file("out.ply")), "ply\nformat binary_little_endian 1.0\n\n");
}

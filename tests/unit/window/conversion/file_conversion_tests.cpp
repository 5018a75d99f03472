// Conversions of open files by the window's steps with nobody to ask, as
// the tests hold them against the streaming engine: what each outcome
// reports, and that a stop ends the run.
#include "support/file_conversion.h"
#include "support/headless_run.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using ply::Order;

namespace {

// Each test gets a folder and a conversion of its own, but one test may call convert() several
// times on the same pair, as the table of failing inputs does.
class FileConversionTest : public ::testing::Test {
protected:
    // Converts the bytes; out.ply holds what was written.
    ConversionReport convert(const std::string& input) {
        // The input is written over and any earlier output removed, so output() can't return bytes
        // left by a previous call. Removing a file that isn't there is no error, so the first call
        // works too.
        writeFileBytes(folder_.file("in.ply"), input);
        std::filesystem::remove(folder_.file("out.ply"));
        FileSystem& files = unbufferedPosixFileSystem();
        OpenResult in = files.open(folder_.file("in.ply"), FileAccess::readOnly, FileUse::input);
        OpenResult out =
            files.open(folder_.file("out.ply"), FileAccess::readWrite, FileUse::readAndWrite);
        return conversion.convert(std::move(in.file), std::move(out.file));
    }

    std::string output() const { return readFileBytes(folder_.file("out.ply")); }

    FileConversion conversion;
    TemporaryFolder folder_;
};

// Declares vertices but no face element, so a run that gets as far as checking the counts fails.
const std::string pointCloudHeader =
    ply::header({"ply", "format binary_little_endian 1.0", "element vertex 2", "property float x",
                 "end_header"});
const std::string pointCloud =
    pointCloudHeader + ply::floatWord(1.0f, Order::little) + ply::floatWord(2.0f, Order::little);

} // namespace

TEST_F(FileConversionTest, AMeshIsConvertedAndReportedWithItsCounts) {
    const std::string input =
        ply::meshHeader("format binary_big_endian 1.0", 8, 12) + ply::cubeBody(Order::big);
    const ConversionReport report = convert(input);
    // Stops the test here on failure, with the reported problem printed, before the layout is
    // looked into.
    ASSERT_EQ(report.outcome, ConversionReport::Outcome::converted) << report.problem;
    EXPECT_EQ(report.inputFormat, PlyFormat::binaryBigEndian);
    EXPECT_EQ(report.outputFormat, PlyFormat::binaryLittleEndian);
    ASSERT_EQ(report.layout.elements.size(), 2u);
    // Elements keep the header's order: index 0 holds the 8 vertices, index 1 the 12 faces.
    EXPECT_EQ(report.layout.elements[1].count, 12u);
    EXPECT_EQ(output(), ply::meshHeader("format binary_little_endian 1.0", 8, 12) +
                            ply::cubeBody(Order::little));
    // The whole input was consumed, header and body.
    EXPECT_EQ(report.bytesRead, static_cast<std::int64_t>(input.size()));
}

TEST_F(FileConversionTest, WhatCannotBeConvertedSaysWhy) {
    const struct {
        std::string input;
        std::string problem;
    } cases[] = {
        {"solid cube\n", "not a PLY file: the first line is not 'ply'"},
        {pointCloud, "the header gives no face count"},
        {ply::header({"ply", "format binary_big_endian 1.0", "element face 1", "end_header"}),
         "the header gives no vertex count"},
    };
    for (const auto& c : cases) {
        const ConversionReport report = convert(c.input);
        EXPECT_EQ(report.outcome, ConversionReport::Outcome::failed) << c.problem;
        EXPECT_EQ(report.problem, c.problem);
    }
}

TEST_F(FileConversionTest, AStopEndsTheRunAsStopped) {
    // The request comes before the run begins, so the conversion must remember it. Unstopped, this
    // input ends as failed for want of a face count, so the stop has to win over that check.
    conversion.requestStop();
    EXPECT_EQ(convert(pointCloud).outcome, ConversionReport::Outcome::stopped);
}

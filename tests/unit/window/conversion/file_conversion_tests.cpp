// Conversions of open files with nobody to ask, as the command line runs
// them: what each outcome reports, and that a stop ends the run.
#include "support/file_conversion.h"
#include "support/headless_run.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using ply::Order;

namespace {

class FileConversionTest : public ::testing::Test {
protected:
    // Converts the bytes with the policy; out.ply holds what was written.
    ConversionReport convert(const std::string& input, const ConversionPolicy& policy) {
        writeFileBytes(folder_.file("in.ply"), input);
        std::filesystem::remove(folder_.file("out.ply"));
        FileSystem& files = unbufferedPosixFileSystem();
        OpenResult in = files.open(folder_.file("in.ply"), FileAccess::readOnly, FileUse::input);
        OpenResult out =
            files.open(folder_.file("out.ply"), FileAccess::readWrite, FileUse::readAndWrite);
        return conversion.convert(std::move(in.file), std::move(out.file), policy);
    }

    std::string output() const { return readFileBytes(folder_.file("out.ply")); }

    static ConversionPolicy commandLine(StreamTarget target = StreamTarget::flip) {
        ConversionPolicy policy;
        policy.target = target;
        policy.convertWithoutFaces = true;
        policy.strict = true;
        return policy;
    }

    FileConversion conversion;
    TemporaryFolder folder_;
};

const std::string pointCloudHeader =
    ply::header({"ply", "format binary_little_endian 1.0", "element vertex 2", "property float x",
                 "end_header"});
const std::string pointCloud =
    pointCloudHeader + ply::floatWord(1.0f, Order::little) + ply::floatWord(2.0f, Order::little);

} // namespace

TEST_F(FileConversionTest, APointCloudIsConvertedAndReportedWithItsCounts) {
    const ConversionReport report = convert(pointCloud, commandLine());
    ASSERT_EQ(report.outcome, ConversionReport::Outcome::converted) << report.problem;
    EXPECT_EQ(report.inputFormat, PlyFormat::binaryLittleEndian);
    EXPECT_EQ(report.outputFormat, PlyFormat::binaryBigEndian);
    ASSERT_EQ(report.layout.elements.size(), 1u);
    EXPECT_EQ(report.layout.elements[0].count, 2u);
    EXPECT_EQ(output(), ply::header({"ply", "format binary_big_endian 1.0", "element vertex 2",
                                     "property float x", "end_header"}) +
                            ply::floatWord(1.0f, Order::big) + ply::floatWord(2.0f, Order::big));
    EXPECT_EQ(report.bytesRead, static_cast<std::int64_t>(pointCloud.size()));

    // The window's defaults keep refusing a header without faces.
    EXPECT_EQ(convert(pointCloud, ConversionPolicy{}).outcome, ConversionReport::Outcome::failed);
}

TEST_F(FileConversionTest, AFileAlreadyInTheOrderAskedForIsCopied) {
    const ConversionReport report = convert(pointCloud, commandLine(StreamTarget::little));
    EXPECT_EQ(report.outcome, ConversionReport::Outcome::copiedUnchanged);
    EXPECT_EQ(report.outputFormat, PlyFormat::binaryLittleEndian);
    EXPECT_EQ(output(), pointCloud);

    EXPECT_EQ(convert(pointCloud, commandLine(StreamTarget::big)).outcome,
              ConversionReport::Outcome::converted);
}

TEST_F(FileConversionTest, WhatCannotBeConvertedSaysWhereAndWhy) {
    const struct {
        std::string input;
        std::string problem;
    } cases[] = {
        {"solid cube\n", "not a PLY file: the first line is not 'ply'"},
        {ply::header({"ply", "format binary_big_endian 1.0", "element vertex 1", "property half x",
                      "end_header"}),
         "header line 4: unknown type 'half'"},
        {ply::header({"ply", "format binary_big_endian 1.0", "element vertex 1"}),
         "the header has no end_header line"},
        {pointCloud.substr(0, pointCloud.size() - 2),
         "the body ends early: in element 'vertex', record 2, after byte " +
             std::to_string(pointCloud.size() - 2)},
    };
    for (const auto& c : cases) {
        const ConversionReport report = convert(c.input, commandLine());
        EXPECT_EQ(report.outcome, ConversionReport::Outcome::failed) << c.problem;
        EXPECT_EQ(report.problem, c.problem);
    }
}

TEST_F(FileConversionTest, AStopEndsTheRunAsStopped) {
    conversion.requestStop();
    EXPECT_EQ(convert(pointCloud, commandLine()).outcome, ConversionReport::Outcome::stopped);
}

// Whole conversions of bodies read by their header's layout, typed into the
// program as a user would: every value by its own size, ASCII copied, a
// short body stopped where it ends.
#include "support/fault_helpers.h"
#include "support/headless_run.h"
#include "support/hooked_file_system.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using ply::Order;

namespace {

class LayoutConversion : public ::testing::Test {
protected:
    std::string file(std::string_view name) const { return folder_.file(name); }

    // Converts in.ply into out.ply; gives the output and the screen rows.
    std::string convert(const std::string& input, std::vector<std::string>* rows = nullptr) {
        writeFileBytes(file("in.ply"), input);
        std::filesystem::remove(file("out.ply"));
        HeadlessRun run;
        EXPECT_TRUE(run.convert("in.ply", "out.ply"));
        if (rows != nullptr) {
            *rows = run.trimmedRows();
        }
        return readFileBytes(file("out.ply"));
    }

    CurrentFolder folder_;
};

std::string bodyAfterHeader(const std::string& file) {
    return file.substr(file.find("end_header\n") + 11);
}

bool shows(const std::vector<std::string>& rows, const std::string& line) {
    return std::find(rows.begin(), rows.end(), line) != rows.end();
}

} // namespace

TEST_F(LayoutConversion, ValuesOfEverySizeAndListsOfEveryCountSize) {
    // Faces first, with a 2-byte count and 2-byte items, then vertices of a
    // double, a byte and a 4-byte integer, then an element with no body.
    const std::string header =
        ply::header({"ply", "format binary_big_endian 1.0", "element face 1",
                     "property list ushort short vertex_indices", "element vertex 1",
                     "property double x", "property uchar red", "property int flags",
                     "element camera 0", "property float f", "end_header"});
    const std::string body = std::string("\x00\x02"
                                         "\x01\x02"
                                         "\x03\x04",
                                         6) +
                             std::string("\x11\x12\x13\x14\x15\x16\x17\x18"
                                         "\xAA"
                                         "\x21\x22\x23\x24",
                                         13);
    std::vector<std::string> rows;
    const std::string output = convert(header + body, &rows);

    EXPECT_EQ(bodyAfterHeader(output), std::string("\x02\x00"
                                                   "\x02\x01"
                                                   "\x04\x03",
                                                   6) +
                                           std::string("\x18\x17\x16\x15\x14\x13\x12\x11"
                                                       "\xAA"
                                                       "\x24\x23\x22\x21",
                                                       13));
    // Two corners: the face is named, and converted all the same.
    EXPECT_TRUE(shows(rows, " NOT 3  2   1"));
}

TEST_F(LayoutConversion, AClassicHeaderGivesTheBytesOfTheWordPass) {
    // The same mesh once with a header the grammar reads and once with one
    // it cannot (an unknown line), which goes through the word pass: the
    // bodies and the summary must not differ.
    const std::string classic = ply::meshHeader("format binary_big_endian 1.0", 8, 12);
    std::string unreadable = classic;
    unreadable.insert(unreadable.find("end_header"), "not a header line\n");
    std::string body = ply::cubeBody(Order::big);
    body[8 * 12] = 4; // one quad among the triangles: its line and its bytes
    body.insert(8 * 12 + 1 + 12, ply::word(7, Order::big));
    body.resize(body.size() - 4);

    std::vector<std::string> byLayout;
    std::vector<std::string> byWords;
    const std::string layoutOutput = convert(classic + body, &byLayout);
    const std::string wordOutput = convert(unreadable + body, &byWords);
    EXPECT_EQ(bodyAfterHeader(layoutOutput), bodyAfterHeader(wordOutput));
    EXPECT_EQ(bodyAfterHeader(layoutOutput),
              ply::reversedBody(body, 8, 3, 12).substr(0, body.size()));
    EXPECT_TRUE(shows(byLayout, " NOT 3  4   1"));
    EXPECT_TRUE(shows(byWords, " NOT 3  4   1"));
    EXPECT_TRUE(shows(byLayout, "VFLOAT  3"));
}

TEST_F(LayoutConversion, AnAsciiFileIsCopiedUnchanged) {
    const std::string input = ply::header(
        {"ply", "format ascii 1.0", "element vertex 1", "property float x", "end_header", "1.5"});
    std::vector<std::string> rows;
    EXPECT_EQ(convert(input, &rows), input);
    EXPECT_TRUE(shows(rows, "ASCII FILE COPIED UNCHANGED"));
    EXPECT_FALSE(shows(rows, "CAN NOT PROCESS FILE"));
}

TEST_F(LayoutConversion, ATinyFileClaimingHugeCountsEndsAtOnce) {
    const std::vector<std::string> headers = {
        ply::meshHeader("format binary_little_endian 1.0", 2000000000, 2000000000),
        ply::header({"ply", "format binary_big_endian 1.0", "element vertex 4000000000",
                     "property list uint double d", "element empty 18446744073709551615",
                     "element face 3000000000", "property list uchar int vertex_indices",
                     "end_header"}),
    };
    for (const std::string& header : headers) {
        const std::string input = header + std::string(50, '\x7F');
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> rows;
        const std::string output = convert(input, &rows);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_LE(output.size(), input.size() + 3);
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
            return row.rfind("BODY ENDS EARLY IN vertex RECORD ", 0) == 0;
        }));
    }
}

// A block read that the system fails once, and that would deliver the bytes
// if made again, is shown as a failed read is: its error at the step of the
// read the steps make there (the first vertex value's, 221) and, after Yes,
// the value goes on as that read left its buffer (the four zero bytes it
// starts with, where the file holds 1.0) while the rest converts as usual, with the screen of a run
// without the failure. Alike for a header the grammar reads and for one it cannot, whose body goes
// through the word pass. The reads go straight to the file.
TEST_F(LayoutConversion, ABlockReadThatFailsOnceShowsTheBoxOfAFailedValueRead) {
    struct Case {
        const char* name;
        FileFault fault;
        int error;
    };
    const Case cases[] = {
        {"any other failure", FileFault::other, 75},
        {"access refused", FileFault::accessDenied, 70},
        {"position refused", FileFault::positionRefused, 54},
    };
    const std::string classic = ply::meshHeader("format binary_big_endian 1.0", 8, 12);
    std::string unreadable = classic;
    unreadable.insert(unreadable.find("end_header"), "not a header line\n");
    std::string body = ply::cubeBody(Order::big);
    body.replace(0, 4, ply::floatWord(1.0F, Order::big));

    // The first read of the body fails with the fault (none: no failure).
    const auto convertFailingOnce = [&](const std::string& header, FileFault fault) {
        writeFileBytes(file("in.ply"), header + body);
        std::filesystem::remove(file("out.ply"));
        HookedFileSystem files;
        bool failed = false;
        files.beforeRead = [&](const HookedFileSystem::Read& read) {
            if (failed || read.offset < static_cast<std::int64_t>(header.size())) {
                return FileFault::none;
            }
            failed = true;
            return fault;
        };
        RunRecord record = convertRecorded(files, "in.ply", "out.ply");
        EXPECT_TRUE(record.reachedEnd);
        return std::pair{std::move(record), bodyAfterHeader(readFileBytes(file("out.ply")))};
    };
    const auto fromSummary = [](const std::vector<std::string>& rows) {
        const auto summary = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
            return row.rfind("VERTEX ", 0) == 0;
        });
        return std::vector<std::string>(summary, rows.end());
    };
    const auto [clean, cleanBody] = convertFailingOnce(classic, FileFault::none);
    ASSERT_TRUE(clean.boxes.empty());
    ASSERT_FALSE(fromSummary(clean.rows).empty());
    ASSERT_EQ(cleanBody.substr(0, 4), ply::floatWord(1.0F, Order::little));
    const std::string expectedBody = std::string(4, '\0') + cleanBody.substr(4);

    for (const Case& c : cases) {
        for (const std::string* header : {&classic, static_cast<const std::string*>(&unreadable)}) {
            SCOPED_TRACE(std::string(c.name) + (header == &classic ? ", by layout" : ", by words"));
            const auto [record, converted] = convertFailingOnce(*header, c.fault);
            ASSERT_EQ(record.boxes.size(), 1u);
            EXPECT_EQ(record.boxes[0].caption, "Unhandled Error #" + std::to_string(c.error));
            EXPECT_EQ(stepOf(record.boxes[0]), 221u);
            EXPECT_EQ(fromSummary(record.rows), fromSummary(clean.rows));
            EXPECT_EQ(converted, expectedBody);
        }
    }
}

// A body many blocks long, whose records lie across the ends of the blocks
// the body is read in: a face of four corners cut by a block's end, one
// right after it, and a face of 20,000 corners (far larger than what is
// carried from one block to the next) cut by another. Every value is
// reversed as by the steps, and every face not of three corners is named
// once, in order.
TEST_F(LayoutConversion, RecordsAcrossTheEndsOfBlocksConvertAndAreNamedAsByTheSteps) {
    constexpr int vertices = 50000;
    constexpr int faces = 100000;
    // Where the face element's blocks end, counted from its first byte.
    constexpr std::size_t firstEnd = std::size_t{512} << 10;
    constexpr std::size_t secondEnd = 2 * firstEnd;
    const auto be16 = [](std::uint16_t value) {
        return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    };
    const auto le16 = [](std::uint16_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    std::string body;
    std::string expected;
    for (int i = 0; i < vertices * 3; ++i) {
        const auto value = static_cast<std::uint32_t>(i) * 2654435761u;
        body += ply::word(value, Order::big);
        expected += ply::word(value, Order::little);
    }
    std::vector<std::string> named;
    std::size_t offset = 0;
    bool bigFaceMade = false;
    for (int face = 1; face <= faces; ++face) {
        std::uint16_t corners = 3;
        if (offset < firstEnd && offset + 2 + 4 * 4 > firstEnd) {
            corners = 4; // cut by the first block's end
        } else if (!named.empty() && named.size() == 1) {
            corners = 4; // the first face after it
        } else if (!bigFaceMade && offset + 2 + 4 * 20000 > secondEnd) {
            corners = 20000;
            bigFaceMade = true;
        }
        if (corners != 3) {
            named.push_back(" NOT 3  " + std::to_string(corners) + "   " + std::to_string(face));
        }
        body += be16(corners);
        expected += le16(corners);
        for (int corner = 0; corner < corners; ++corner) {
            const auto index = static_cast<std::uint32_t>((face + corner) % vertices);
            body += ply::word(index, Order::big);
            expected += ply::word(index, Order::little);
        }
        offset += 2 + 4 * static_cast<std::size_t>(corners);
    }
    ASSERT_TRUE(bigFaceMade);
    ASSERT_EQ(named.size(), 3u);
    const auto headerIn = [](const char* format) {
        return ply::header({"ply", format, "element vertex 50000", "property float x",
                            "property float y", "property float z", "element face 100000",
                            "property list ushort uint vertex_indices", "end_header"});
    };

    std::vector<std::string> rows;
    const std::string output = convert(headerIn("format binary_big_endian 1.0") + body, &rows);

    EXPECT_TRUE(output == headerIn("format binary_little_endian 1.0") + expected);
    std::vector<std::string> shown;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(shown),
                 [](const std::string& row) { return row.rfind(" NOT 3", 0) == 0; });
    EXPECT_EQ(shown, named);
}

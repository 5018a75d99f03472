// Headers built to make the header pass work hard: no line feed at all,
// megabytes of lines without "end_header", counts of thousands of digits and
// a first line of a million bytes. Each must end in time proportional to the
// file, at the count check, at the end of the input or with the diagnostics,
// and show the usual lines.
#include "support/headless_run.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using ply::Order;
using ply::screenRow;

namespace {

using Clock = std::chrono::steady_clock;

// The slowest header pass accepted, in bytes a second: far below what any
// build does when the work is linear, even a sanitized debug build on a
// machine busy with other builds (which has been seen at a few hundred
// kilobytes a second), and still far above what quadratic work on a few
// megabytes could reach: that would take hours, not minutes.
constexpr double slowestBytesPerSecond = 20'000;

// The replies are polled without sleeping, so that a run costs what its
// header costs.
void noSleep(int) {
    std::this_thread::yield();
}

struct Outcome {
    bool ended = false;
    double seconds = 0;
    std::vector<std::string> rows;
    std::string output;
    std::vector<ScriptedDialog::Shown> boxes;
};

Outcome convert(const std::string& input) {
    // Short names keep the echo of the two names on one row.
    const CurrentFolder folder;
    writeFileBytes(folder.file("in.ply"), input);
    const auto allowed = std::chrono::seconds(5) +
                         std::chrono::milliseconds(static_cast<std::int64_t>(
                             1000.0 * static_cast<double>(input.size()) / slowestBytesPerSecond));

    HeadlessRun run;
    run.console.sleepMs = noSleep;
    run.errors.sleepMs = noSleep;
    const auto begin = Clock::now();
    Outcome outcome;
    outcome.ended = run.convert("in.ply", "out.ply",
                                std::chrono::duration_cast<std::chrono::milliseconds>(allowed));
    outcome.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.finish();
    outcome.rows = run.rows();
    outcome.output = readFileBytes(folder.file("out.ply"));
    outcome.boxes = run.dialog.shown();
    return outcome;
}

// The rows after the echo of the two names (row 12), up to the first blank.
std::vector<std::string> linesAfterEcho(const Outcome& outcome) {
    std::vector<std::string> lines;
    for (std::size_t row = 12; row < 24 && outcome.rows[row] != screenRow(""); ++row) {
        lines.push_back(outcome.rows[row]);
    }
    return lines;
}

std::vector<std::string> screenRows(std::initializer_list<std::string_view> texts) {
    std::vector<std::string> rows;
    for (std::string_view text : texts) {
        rows.push_back(screenRow(text));
    }
    return rows;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::string plyStart = "ply\nformat binary_big_endian 1.0\n";
constexpr std::size_t megabyte = 1 << 20;

// The output starts with line 1, then line 2 rewritten as the little-endian
// format line, then the rest of the input.
std::string convertedHeader(const std::string& input) {
    return "ply\nformat binary_little_endian 1.0\n" + input.substr(plyStart.size());
}

} // namespace

// Every byte is part of line 1, which never ends: the pass copies the whole
// file and stops at its end, and the count check finds nothing.
TEST(HostileHeader, NoLineFeedAtAllEndsAtTheEndOfTheInput) {
    const std::string input = "ply format binary_big_endian 1.0 " + std::string(3 * megabyte, 'x');
    const Outcome outcome = convert(input);

    ASSERT_TRUE(outcome.ended) << "took " << outcome.seconds << " s";
    EXPECT_EQ(linesAfterEcho(outcome),
              screenRows({"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"}));
    EXPECT_EQ(outcome.rows[24], screenRow("Press any key to continue"));
    EXPECT_TRUE(outcome.output == input) << "the output is not a copy of the input";
    EXPECT_TRUE(outcome.boxes.empty());
}

// Megabytes of ordinary lines and no "end_header": every line goes through
// the tests and the pass ends at the end of the input, with whatever counts
// the lines gave.
TEST(HostileHeader, LinesWithoutEndHeaderEndAtTheEndOfTheInput) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const std::string comments = repeated("comment an ordinary line of header text\n", 100'000);
    const std::string properties = repeated("property float some_value\n", 20'000);
    const Case cases[] = {
        {"comments only", plyStart + comments,
         screenRows({"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"})},
        {"a vertex element and its float properties, no face element",
         plyStart + "element vertex 8\n" + properties,
         screenRows({"FACE NOT FOUND!", "CAN NOT PROCESS FILE"})},
        {"carriage returns and a line that ends without its line feed",
         plyStart + repeated("comment a line from another system\r\n", 100'000) + "end_head",
         screenRows({"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = convert(c.input);
        ASSERT_TRUE(outcome.ended) << "took " << outcome.seconds << " s";
        const std::vector<std::string> lines = linesAfterEcho(outcome);
        // Each float property of the vertex element is echoed; only the last
        // rows of the echo are still on the screen, above the count check.
        ASSERT_GE(lines.size(), c.lines.size());
        EXPECT_EQ(std::vector<std::string>(
                      lines.end() - static_cast<std::ptrdiff_t>(c.lines.size()), lines.end()),
                  c.lines);
        EXPECT_EQ(outcome.rows[24], screenRow("Press any key to continue"));
        EXPECT_TRUE(outcome.output == convertedHeader(c.input))
            << "output of " << outcome.output.size() << " bytes for " << c.input.size();
    }
}

// Count texts of thousands of digits are parsed whole: leading zeros are
// skipped, the exponent scales the digits, a value past the range of the
// count gives 0, and a radix form that is too long raises its error.
TEST(HostileHeader, CountTextsOfThousandsOfDigits) {
    struct Case {
        const char* name;
        std::string vertexCount;
        std::vector<std::string> lines;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"leading zeros",
         std::string(4999, '0') + "2",
         screenRows({"VERTEX  2 ", "FACE  1 ", "VFLOAT  0 "}),
         {}},
        {"digits scaled back by the exponent",
         std::string(5000, '9') + "E-4998",
         screenRows({"VERTEX  100 ", "FACE  1 ", "VFLOAT  0 "}),
         {}},
        {"a fraction of thousands of digits",
         "1." + std::string(5000, '4'),
         screenRows({"VERTEX  1 ", "FACE  1 ", "VFLOAT  0 "}),
         {}},
        {"beyond every range",
         std::string(5000, '7'),
         screenRows({"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}),
         {}},
        {"hexadecimal with leading zeros",
         "&H" + std::string(5000, '0') + "1F",
         screenRows({"VERTEX  31 ", "FACE  1 ", "VFLOAT  0 "}),
         {}},
        {"hexadecimal too long",
         "&H" + std::string(5000, '1'),
         screenRows({"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}),
         {"Line:190\nOverflow\nContinue?"}},
    };
    // One triangle after the (valueless) vertices.
    const std::string face =
        "\x03" + ply::word(0, Order::big) + ply::word(1, Order::big) + ply::word(2, Order::big);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input =
            plyStart + "element vertex " + c.vertexCount + "\nelement face 1\nend_header\n" + face;
        const Outcome outcome = convert(input);
        ASSERT_TRUE(outcome.ended) << "took " << outcome.seconds << " s";
        EXPECT_EQ(linesAfterEcho(outcome), c.lines);
        std::vector<std::string> boxes;
        for (const ScriptedDialog::Shown& box : outcome.boxes) {
            boxes.push_back(box.text);
        }
        EXPECT_EQ(boxes, c.boxes);
    }
}

// A first line of a million bytes: rejected with the five diagnostic lines,
// the line itself wrapping over thousands of rows of which the screen keeps
// the last. Trimmed down to "ply", the same length is accepted.
TEST(HostileHeader, FirstLineOfAMillionBytes) {
    const std::string longLine(1'000'000, 'y');
    const Outcome rejected = convert(longLine + "\n" + plyStart + "end_header\n");
    ASSERT_TRUE(rejected.ended) << "took " << rejected.seconds << " s";
    // A million is 12500 full rows: the last one ends at column 80, and the
    // line end that follows makes one new row, not two.
    for (int row = 1; row <= 21; ++row) {
        EXPECT_EQ(rejected.rows[static_cast<std::size_t>(row - 1)], std::string(80, 'y'))
            << "row " << row;
    }
    EXPECT_EQ(rejected.rows[21], screenRow(" 1000000 "));
    EXPECT_EQ(rejected.rows[22], screenRow(""));
    EXPECT_EQ(rejected.rows[24], screenRow("Press any key to continue"));
    EXPECT_TRUE(rejected.output == longLine + "\n") << "the output holds line 1 and its line feed";

    const std::string padded = "ply" + std::string(1'000'000, ' ') + "\r\n" +
                               ply::meshHeader("format binary_big_endian 1.0", 8, 12).substr(4) +
                               ply::cubeBody(Order::big);
    const Outcome accepted = convert(padded);
    ASSERT_TRUE(accepted.ended) << "took " << accepted.seconds << " s";
    const std::vector<std::string> lines = linesAfterEcho(accepted);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              screenRows({"VERTEX  8 ", "FACE  12 ", "VFLOAT  3 "}));
}

// A line longer than a MiB costs no more than a MiB: only its first MiB is
// kept, tested and echoed (its length shows as 1048576), while every byte of
// it is still copied to the output.
TEST(HostileHeader, OnlyTheFirstMebibyteOfALineIsKept) {
    const std::string longLine((3 << 20) + 5, 'y');
    const Outcome rejected = convert(longLine + "\n" + plyStart + "end_header\n");
    ASSERT_TRUE(rejected.ended) << "took " << rejected.seconds << " s";
    EXPECT_EQ(rejected.rows[21], screenRow(" 1048576 "));
    EXPECT_TRUE(rejected.output == longLine + "\n") << "the output holds the whole line";
}

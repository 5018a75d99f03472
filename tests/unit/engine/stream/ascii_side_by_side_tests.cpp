// Whole files of scan size between ASCII and binary with the text codecs
// spread over threads, in the pieces the file pump feeds: the bytes and
// every message the same as on one thread, wherever the piece boundaries and
// the threads' parts fall.
#include "engine/stream/stream_converter.h"
#include "engine/stream/work_threads.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using streamtest::Outcome;
using streamtest::streamConvert;

constexpr const char* header = "ply\n"
                               "format ascii 1.0\n"
                               "element vertex 40000\n"
                               "property float x\n"
                               "property float y\n"
                               "property double z\n"
                               "property uchar red\n"
                               "element face 30000\n"
                               "property list char int vertex_indices\n"
                               "end_header\n";
constexpr std::uint64_t headerLines = 10;

// A scan-like text body: full-precision coordinates, a colour, triangles.
// separator goes between the values of a record, so that records may span
// lines.
std::string textBody(const std::string& separator = " ") {
    std::mt19937_64 random(99);
    std::normal_distribution<float> normal(0.0f, 100.0f);
    std::string body;
    for (int v = 0; v < 40000; ++v) {
        body += std::to_string(normal(random)) + separator + std::to_string(normal(random)) +
                separator + std::to_string(normal(random) * 1e-3) + separator +
                std::to_string(random() % 256) + "\n";
    }
    for (int f = 0; f < 30000; ++f) {
        body += "3" + separator + std::to_string(random() % 40000) + separator +
                std::to_string(random() % 40000) + separator + std::to_string(random() % 40000) +
                "\n";
    }
    return body;
}

// Record `record` (1-based, on its own line) of the body replaced by text.
std::string withLine(const std::string& body, std::uint64_t record, const std::string& text) {
    std::size_t start = 0;
    for (std::uint64_t line = 1; line < record; ++line) {
        start = body.find('\n', start) + 1;
    }
    const std::size_t end = body.find('\n', start);
    return body.substr(0, start) + text + body.substr(end);
}

// The pump's piece, one that cuts lines anywhere, and the whole file.
constexpr std::size_t pieces[] = {256 * 1024, 100003, 1 << 24};

TEST(AsciiSideBySide, TextReadOnThreadsGivesTheOneThreadBytesAndMessages) {
    WorkThreads two(2);
    WorkThreads four(4);
    ParallelWork* const works[] = {&two, &four};
    const std::string body = textBody();
    struct Case {
        std::string input;
        const char* problem; // nullptr: some problem, the same on every run
    };
    const Case cases[] = {
        {header + body, ""},
        // Records that span lines: parts that do not begin a record are read
        // again in order.
        {header + textBody("\n"), ""},
        {header + withLine(body, 31000, "1 abc 3 4"),
         "line 31010, element vertex record 31000, property y: 'abc' is not a number"},
        {header + withLine(body, 39999, "1 2 3 256"),
         "line 40009, element vertex record 39999, property red: 256 is out of range for uchar"},
        {header + withLine(body, 40000 + 25000, "-3 1 2 3"),
         "line 65010, element face record 25000, property vertex_indices: list count -3 is "
         "negative"},
        {header + withLine(body, 40000 + 29999, "3 1 2 99999999999"),
         "line 70009, element face record 29999, property vertex_indices: 99999999999 is out of "
         "range for int"},
        {header + body.substr(0, body.size() - 30), nullptr},
        {header + body + "\n\n 7\n", "line 70013: values after the last element"},
    };
    for (const Case& c : cases) {
        const Outcome one = streamConvert(c.input, StreamTarget::little, 1 << 24);
        if (c.problem != nullptr) {
            EXPECT_EQ(one.problem, c.problem);
        } else {
            EXPECT_NE(one.problem, "");
        }
        for (ParallelWork* work : works) {
            for (const std::size_t piece : pieces) {
                SCOPED_TRACE(testing::Message() << one.problem << ": piece " << piece
                                                << ", threads " << work->threads());
                const Outcome many = streamConvert(c.input, StreamTarget::little, piece, 0, work);
                EXPECT_EQ(many.problem, one.problem);
                // What a failed conversion wrote before it stopped is thrown away.
                EXPECT_TRUE(!one.problem.empty() || many.output == one.output);
            }
        }
    }
}

TEST(AsciiSideBySide, BinaryWrittenOnThreadsGivesTheOneThreadText) {
    WorkThreads two(2);
    WorkThreads four(4);
    ParallelWork* const works[] = {&two, &four};
    const std::string binary =
        streamConvert(std::string(header) + textBody(), StreamTarget::big, 1 << 24).output;
    // A negative list count far into the faces: the same record named.
    std::string negative = binary;
    negative[negative.size() - 13 * 100] = '\xff';
    for (const std::string* input : {&binary, static_cast<const std::string*>(&negative)}) {
        const Outcome one = streamConvert(*input, StreamTarget::ascii, 1 << 24);
        for (ParallelWork* work : works) {
            for (const std::size_t piece : pieces) {
                SCOPED_TRACE(testing::Message()
                             << "piece " << piece << ", threads " << work->threads());
                const Outcome many = streamConvert(*input, StreamTarget::ascii, piece, 0, work);
                EXPECT_EQ(many.problem, one.problem);
                // What a failed conversion wrote before it stopped is thrown away.
                EXPECT_TRUE(!one.problem.empty() || many.output == one.output);
            }
        }
        EXPECT_EQ(one.problem,
                  input == &binary ? "" : "negative list count: in element 'face', record 29901");
    }
}

} // namespace

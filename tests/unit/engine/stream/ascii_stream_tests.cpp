// Whole files between ASCII and binary through the streaming engine: the
// header with only line 2 rewritten, what may follow the last element, and
// messages that count the header's lines.
#include "engine/stream/stream_converter.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

using streamtest::Outcome;
using streamtest::streamConvert;

// Sizes in bytes of the pieces the input is fed in: 1 cuts every header line and every value
// longer than a byte, 5 puts the cuts at shifting places within them, and 1 << 20 is more than any
// input here holds, so the whole file comes at once.
constexpr std::size_t pieces[] = {1, 5, 1 << 20};

// Gives a value's bytes as a file of the asked order holds them. The type of the argument fixes
// the width, so a plain int literal gives four bytes and a short has to be named:
// bytesOf<std::int16_t>(-2, false) is FE FF.
template <typename T> std::string bytesOf(T value, bool big) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    // The copy is in the machine's own order, so it is turned around only when the other one is
    // asked for: on a little-endian machine 1 with big set goes from 01 00 00 00 to 00 00 00 01.
    if (big != (std::endian::native == std::endian::big)) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

const std::string meshLines = "comment kept\r\n"
                              "element vertex 2\r\n"
                              "property float x\r\n"
                              "property uint8 red\r\n"
                              "element face 1\r\n"
                              "property list uchar int vertex_indices\r\n"
                              "end_header\r\n";

TEST(AsciiStream, BinaryFileBecomesTextWithOnlyTheFormatLineRewritten) {
    // Two vertices of 5 bytes each, then a face of 13: the count byte 3 and three four-byte ints.
    const std::string body = bytesOf(1.5f, true) + "\xff" + bytesOf(-0.0f, true) + "\x07" + "\x03" +
                             bytesOf(0, true) + bytesOf(1, true) + bytesOf(-1, true);
    // The length 3 is needed: without it the string would end at the first zero byte. As the body
    // is complete by then, the line feed counts as a left-over byte like the two zeros.
    const std::string input =
        "ply\r\nformat binary_big_endian 1.0\r\n" + meshLines + body + std::string("\n\0\0", 3);
    for (const std::size_t piece : pieces) {
        SCOPED_TRACE(piece);
        const Outcome result = streamConvert(input, StreamTarget::ascii, piece);
        EXPECT_EQ(result.problem, "");
        // Each record gets a line of its own, a list starts with its count, and the sign of -0 is
        // kept.
        EXPECT_EQ(result.output,
                  "ply\r\nformat ascii 1.0\r\n" + meshLines + "1.5 255\n-0 7\n3 0 1 -1\n");
        // Bytes after the last element have no place in the text.
        EXPECT_EQ(result.trailingDropped, 3u);
    }
}

TEST(AsciiStream, TextFileBecomesBinaryInEitherOrder) {
    // Records and lines do not coincide here: the second vertex has -0 on one line and 7 on the
    // next, where the face also begins, and the face's last index stands on a third line.
    const std::string input =
        "ply\r\nformat ascii 1.0\r\n" + meshLines + "1.5 255\r\n-0\r\n  7 3 0 1\n -1\r\n\r\n \t\n";
    for (const bool big : {false, true}) {
        const std::string expected = "ply\r\n" +
                                     std::string(big ? "format binary_big_endian 1.0\r\n"
                                                     : "format binary_little_endian 1.0\r\n") +
                                     meshLines + bytesOf(1.5f, big) + "\xff" + bytesOf(-0.0f, big) +
                                     "\x07" + "\x03" + bytesOf(0, big) + bytesOf(1, big) +
                                     bytesOf(-1, big);
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(piece);
            const Outcome result =
                streamConvert(input, big ? StreamTarget::big : StreamTarget::little, piece);
            EXPECT_EQ(result.problem, "");
            EXPECT_TRUE(result.output == expected);
            // Blank lines after the last value are no bytes left out.
            EXPECT_EQ(result.trailingDropped, 0u);
        }
    }
    // The last value may end the file without a line end.
    const std::string cut =
        "ply\nformat ascii 1.0\nelement v 2\nproperty short a\nend_header\n1 -2";
    // Nothing follows the 2 to mark the end of the number, and in pieces of one byte its sign and
    // digit come apart, so the value is settled only when the input ends.
    EXPECT_EQ(streamConvert(cut, StreamTarget::little, 1).output,
              "ply\nformat binary_little_endian 1.0\nelement v 2\nproperty short a\nend_header\n" +
                  bytesOf<std::int16_t>(1, false) + bytesOf<std::int16_t>(-2, false));
}

TEST(AsciiStream, MessagesCountTheHeaderLines) {
    const std::string header = "ply\r\nformat ascii 1.0\r\n" + meshLines; // 9 lines
    const struct {
        std::string body;
        const char* problem;
    } cases[] = {
        {"1 2\nabc 3\n3 0 1 2\n",
         "line 11, element vertex record 2, property x: 'abc' is not a number"},
        {"1 2 3 4\n3 0 1 2\n\nx\n", "line 13: values after the last element"},
        {"1 2 3 4\n3 0 1 2 5", "line 11: values after the last element"},
        {"1 2\n3 4\n", "the body ends in element face record 1"},
        {"1 2\n3", "the body ends in element vertex record 2"},
        {"1 2\n3 256\n",
         "line 11, element vertex record 2, property red: 256 is out of range for uchar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        for (const std::size_t piece : pieces) {
            EXPECT_EQ(streamConvert(header + c.body, StreamTarget::little, piece).problem,
                      c.problem);
        }
    }
}

// A file of random values (no NaN: its payload has no text) in every type
// and a list of each count type, in each byte order: to text and back gives
// the same bytes, and that text back to binary and text again the same text.
TEST(AsciiStream, RoundTripsAreExact) {
    // Each name serves as the property's type and as the start of its name. The records below are
    // filled by walking the same array, which keeps the values in the order the header declares.
    const char* types[] = {"char", "uchar", "short", "ushort", "int", "uint", "float", "double"};
    // The fixed seed makes each run draw the same files, so a failure can be repeated. The
    // generator runs on from the first byte order to the second, which therefore gets other
    // values.
    std::mt19937_64 random(99);
    for (const bool big : {false, true}) {
        std::string input = std::string("ply\nformat ") +
                            (big ? "binary_big_endian" : "binary_little_endian") +
                            " 1.0\nelement thing 50\n";
        for (const char* type : types) {
            input += std::string("property ") + type + " " + type + "_value\n";
        }
        input += "element face 50\nproperty list uint8 float a\nproperty list int16 double b\n"
                 "end_header\n";
        auto value = [&](const std::string& type) {
            if (type == "float") {
                float f;
                do {
                    // The low 32 bits of a draw are taken as they come, so infinities, subnormals
                    // and both zeros may turn up and have to survive as text; only a NaN is drawn
                    // again.
                    f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
                } while (std::isnan(f));
                return bytesOf(f, big);
            }
            if (type == "double") {
                double d;
                do {
                    d = std::bit_cast<double>(random());
                } while (std::isnan(d));
                return bytesOf(d, big);
            }
            // Any bit pattern is a valid integer, so random bytes serve in either byte order
            // without being turned around.
            std::string bytes;
            const std::size_t size = type == "char" || type == "uchar"     ? 1
                                     : type == "short" || type == "ushort" ? 2
                                                                           : 4;
            for (std::size_t i = 0; i < size; ++i) {
                bytes += static_cast<char>(random());
            }
            return bytes;
        };
        for (int r = 0; r < 50; ++r) {
            for (const char* type : types) {
                input += value(type);
            }
        }
        for (int r = 0; r < 50; ++r) {
            // 0 to 3 items, so empty lists occur as well. One byte has no order, unlike the int16
            // count below, which must go through bytesOf.
            const std::uint8_t floats = static_cast<std::uint8_t>(random() % 4);
            input += static_cast<char>(floats);
            for (int i = 0; i < floats; ++i) {
                input += value("float");
            }
            const std::int16_t doubles = static_cast<std::int16_t>(random() % 3);
            input += bytesOf(doubles, big);
            for (int i = 0; i < doubles; ++i) {
                input += value("double");
            }
        }
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(piece);
            const Outcome text = streamConvert(input, StreamTarget::ascii, piece);
            // The steps below convert this text further, so a failure here ends the test.
            ASSERT_EQ(text.problem, "");
            const Outcome back =
                streamConvert(text.output, big ? StreamTarget::big : StreamTarget::little, piece);
            ASSERT_EQ(back.problem, "");
            EXPECT_TRUE(back.output == input);
            // Going through the opposite byte order shows that the text does not depend on the
            // order of the binary file it was made from.
            const Outcome other =
                streamConvert(text.output, big ? StreamTarget::little : StreamTarget::big, piece);
            const Outcome textAgain = streamConvert(other.output, StreamTarget::ascii, piece);
            EXPECT_TRUE(textAgain.output == text.output);
        }
    }
}

} // namespace

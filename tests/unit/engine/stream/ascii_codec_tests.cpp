/*
 * Checks the ASCII reader and writer codecs against exact bytes, exact text and exact error
 * messages. Most cases sit in tables and go through the body driver, repeated for several piece
 * sizes and ways of sharing out the work, so that neither may alter a result. Expected binary is
 * put together from typed values by le and be or from raw bit patterns, which keeps it independent
 * of the host's byte order. Random values then compare the writer with the standard library and
 * take whole bodies to text and back.
 */
#include "unit/engine/stream/ascii_body_driver.h"

#include <gtest/gtest.h>

#include "engine/stream/ascii/ascii_values.h"
#include "engine/stream/work_threads.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Every case runs whole and in these piece sizes: a value, a token or a
// record cut anywhere must give the same result.
constexpr std::size_t pieceSizes[] = {1, 2, 3, 7, 1 << 20};

// Jobs run one after the other, last first, as threads may end in any
// order; every piece is split however small.
class ReversedWork final : public ParallelWork {
public:
    std::size_t threads() const override { return 4; }
    void runAll(std::size_t count, const std::function<void(std::size_t)>& job) override {
        // Testing before the decrement keeps the unsigned index from wrapping: a count of 4 runs
        // jobs 3, 2, 1, 0, and a count of 0 runs none.
        for (std::size_t i = count; i-- > 0;) {
            job(i);
        }
    }
    std::size_t smallestPiece() const override { return 1; }
};

// Every case runs on the calling thread alone, on jobs taken in reverse
// order, and on three threads: the same bytes and the same messages.
struct Works {
    ReversedWork reversed;
    WorkThreads threads{3, 1};
    // Null stands for no helper at all. The other two entries point at this object's own members,
    // so a copy of a Works would still point into the original.
    ParallelWork* all[3] = {nullptr, &reversed, &threads};
};

// The argument's type sets the width: le(3) gives four bytes, while le<std::uint8_t>(3) gives one.
// Table rows therefore name the type wherever the property is narrower than int.
template <typename T> std::string le(T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

template <typename T> std::string be(T value) {
    std::string bytes = le(value);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Taking the bits as an integer pins down values that a decimal literal would leave unclear, such
// as a NaN's payload or the smallest subnormal.
std::string f32bits(std::uint32_t bits) {
    return le(bits);
}
std::string f64bits(std::uint64_t bits) {
    return le(bits);
}

// An element "v" of count records of one property a of the type.
PlyLayout single(const std::string& type, int count, const char* format = "ascii") {
    const std::string element = "element v " + std::to_string(count);
    const std::string property = "property " + type + " a";
    const std::string formatLine = std::string("format ") + format + " 1.0";
    return layoutOf({"ply", formatLine, element, property});
}

// A null error means that the read must succeed and bytes is compared; otherwise only the message
// counts and bytes is left empty.
struct ReadCase {
    const char* type;
    int count;
    std::string body;
    std::string bytes; // little-endian output, when no error
    const char* error;
};

// Runs one case 15 times, with three ways of working and five piece sizes, and expects the same
// outcome each time.
void expectRead(const PlyLayout& layout, const ReadCase& c, std::uint64_t headerLines) {
    Works works;
    for (ParallelWork* work : works.all) {
        for (const std::size_t piece : pieceSizes) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", threads "
                                            << (work != nullptr ? work->threads() : 1));
            const BodyResult result = asciiToBinary(layout, c.body, PlyFormat::binaryLittleEndian,
                                                    piece, headerLines, work);
            // After an error the driver still returns whatever was written before it, and that
            // amount is not part of what is checked here.
            if (c.error != nullptr) {
                EXPECT_EQ(result.error, c.error);
            } else {
                EXPECT_EQ(result.error, "");
                EXPECT_EQ(result.bytes, c.bytes);
            }
        }
    }
}

TEST(AsciiReader, ReadsTokensWhereverTheLinesBreak) {
    // Line ends count as plain white space: records may share a line, and a list may run over
    // several, as in "3 0\n1\r\n2 0", where the count 3 takes 0, 1 and 2 and the last 0 is an
    // empty second list. The last row has no records, so its body of blanks must pass as an empty
    // tail.
    const ReadCase cases[] = {
        {"float", 3, "1 2 3", le(1.0f) + le(2.0f) + le(3.0f), nullptr},
        {"float", 3, " \t 1\t\t2   3 \n\n", le(1.0f) + le(2.0f) + le(3.0f), nullptr},
        {"float", 3, "1\r\n2\r\n3\r\n", le(1.0f) + le(2.0f) + le(3.0f), nullptr},
        {"float", 3, "\n\n1\n\n2\n3", le(1.0f) + le(2.0f) + le(3.0f), nullptr},
        {"list uchar int", 2, "3 0\n1\r\n2 0",
         le<std::uint8_t>(3) + le(0) + le(1) + le(2) + le<std::uint8_t>(0), nullptr},
        {"list ushort uint8", 1, "2\t255 0\n", le<std::uint16_t>(2) + "\xff" + std::string(1, '\0'),
         nullptr},
        {"uchar", 0, "  \r\n\t\n", "", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.body);
        expectRead(single(c.type, c.count), c, 4);
    }
}

TEST(AsciiReader, IntegersFitTheirType) {
    // Each type is tried at its limits and one step beyond. Messages use the classic type name
    // even when the header says int8 or uint16. Text that is a number but not a whole one, such as
    // 1e3, gets "is not an integer", while 0x10 and +-1 get "is not a number". A value of 23
    // digits must still be called out of range, though it fits no 64-bit integer. List counts
    // follow the range of their own type and must not be negative either.
    const ReadCase cases[] = {
        {"char", 3, "-128 127 -0",
         le<std::int8_t>(-128) + le<std::int8_t>(127) + le<std::int8_t>(0), nullptr},
        {"int8", 1, "128", "",
         "line 5, element v record 1, property a: 128 is out of range for char"},
        {"char", 1, "-129", "",
         "line 5, element v record 1, property a: -129 is out of range for char"},
        {"uchar", 3, "0 255 +7", le<std::uint8_t>(0) + le<std::uint8_t>(255) + le<std::uint8_t>(7),
         nullptr},
        {"uchar", 1, "256", "",
         "line 5, element v record 1, property a: 256 is out of range for uchar"},
        {"uint8", 1, "-1", "",
         "line 5, element v record 1, property a: -1 is out of range for uchar"},
        {"short", 2, "-32768 32767", le<std::int16_t>(-32768) + le<std::int16_t>(32767), nullptr},
        {"int16", 1, "32768", "",
         "line 5, element v record 1, property a: 32768 is out of range for short"},
        {"ushort", 1, "65535", le<std::uint16_t>(65535), nullptr},
        {"uint16", 1, "65536", "",
         "line 5, element v record 1, property a: 65536 is out of range for ushort"},
        {"int", 2, "-2147483648 2147483647",
         le<std::int32_t>(-2147483648) + le<std::int32_t>(2147483647), nullptr},
        {"int32", 1, "-2147483649", "",
         "line 5, element v record 1, property a: -2147483649 is out of range for int"},
        {"uint", 2, "4294967295 0007", le<std::uint32_t>(4294967295u) + le<std::uint32_t>(7),
         nullptr},
        {"uint32", 1, "4294967296", "",
         "line 5, element v record 1, property a: 4294967296 is out of range for uint"},
        {"uint", 1, "99999999999999999999999", "",
         "line 5, element v record 1, property a: 99999999999999999999999 is out of range for "
         "uint"},
        {"int", 1, "1.5", "", "line 5, element v record 1, property a: '1.5' is not an integer"},
        {"int", 1, "1e3", "", "line 5, element v record 1, property a: '1e3' is not an integer"},
        {"int", 1, "+-1", "", "line 5, element v record 1, property a: '+-1' is not a number"},
        {"int", 1, "0x10", "", "line 5, element v record 1, property a: '0x10' is not a number"},
        {"list int int", 1, "-1", "",
         "line 5, element v record 1, property a: list count -1 is negative"},
        {"list uchar int", 1, "256 1", "",
         "line 5, element v record 1, property a: 256 is out of range for uchar"},
        {"list uchar char", 1, "2 1 200", "",
         "line 5, element v record 1, property a: 200 is out of range for char"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        expectRead(single(c.type, c.count), c, 4);
    }
}

TEST(AsciiReader, FloatsAreRoundedCorrectlyToTheirType) {
    // The limits depend on rounding, not on comparing decimals. 3.4028235e38 lies slightly above
    // the largest float but rounds down to it, while 3.4028236e38 is past the halfway point to
    // 2^128 and is refused. At the other end 1e-45 is more than half the smallest subnormal, about
    // 1.4e-45, and becomes bit pattern 1, whereas 1e-46 becomes zero. For doubles,
    // 9007199254740993 is 2^53 + 1, a tie that goes to the even 2^53.
    const ReadCase cases[] = {
        {"float", 6, "+1 -0 1e3 1E-3 .5 +.5",
         le(1.0f) + le(-0.0f) + le(1000.0f) + le(0.001f) + le(0.5f) + le(0.5f), nullptr},
        {"float", 4, "inf -inf +inf nan",
         le(std::numeric_limits<float>::infinity()) + le(-std::numeric_limits<float>::infinity()) +
             le(std::numeric_limits<float>::infinity()) + f32bits(0x7fc00000),
         nullptr},
        // Subnormals, the smallest normal, the largest finite value.
        {"float", 4, "1e-45 1.17549435e-38 3.4028235e38 3.4028234e+38",
         f32bits(0x00000001) + f32bits(0x00800000) + f32bits(0x7f7fffff) + f32bits(0x7f7fffff),
         nullptr},
        // Halfway between two floats: to the even one.
        {"float", 2, "16777217 16777219", f32bits(0x4b800000) + f32bits(0x4b800002), nullptr},
        // Nine digits tell neighbours apart.
        {"float", 2, "1.00000012 1.00000024", f32bits(0x3f800001) + f32bits(0x3f800002), nullptr},
        // Too small for the type: a zero of the same sign.
        {"float", 2, "1e-46 -0.00000000000000000000000000000000000000000000001",
         f32bits(0) + f32bits(0x80000000), nullptr},
        {"float", 1, "3.4028236e38", "",
         "line 5, element v record 1, property a: 3.4028236e38 is out of range for float"},
        {"float", 1, "1e99999999999999999999", "",
         "line 5, element v record 1, property a: 1e99999999999999999999 is out of range for "
         "float"},
        {"double", 4, "4.9e-324 2.2250738585072011e-308 1.7976931348623157e308 9007199254740993",
         f64bits(1) + f64bits(0x000fffffffffffff) + f64bits(0x7fefffffffffffff) +
             f64bits(0x4340000000000000),
         nullptr},
        {"double", 2, "0.30000000000000004 1e-400", f64bits(0x3fd3333333333334) + f64bits(0),
         nullptr},
        {"float64", 1, "1.7976931348623159e308", "",
         "line 5, element v record 1, property a: 1.7976931348623159e308 is out of range for "
         "double"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.body);
        expectRead(single(c.type, c.count), c, 4);
    }
}

TEST(AsciiReader, NamesThePlaceOfEveryError) {
    // A token of 1024 bytes is still read, here as zero; adding one more digit makes it too long.
    const std::string longest(1024, '0');
    // Line numbers are the four header lines plus the line within the body: abc stands on the
    // third line, hence 7, and the x after four line ends gives 9. A vertical tab does not
    // separate values, so it stays in the token and is shown as a question mark. The messages
    // about the body ending early come from the driver, which counts the records done and names
    // the next one.
    const ReadCase cases[] = {
        {"float", 3, "1\n2\nabc", "",
         "line 7, element v record 3, property a: 'abc' is not a number"},
        {"float", 1, "1.2.3", "",
         "line 5, element v record 1, property a: '1.2.3' is not a number"},
        {"float", 1, "1e", "", "line 5, element v record 1, property a: '1e' is not a number"},
        {"float", 1, "1,5", "", "line 5, element v record 1, property a: '1,5' is not a number"},
        {"float", 1, "++1", "", "line 5, element v record 1, property a: '++1' is not a number"},
        {"float", 1, std::string("1\v"), "",
         "line 5, element v record 1, property a: '1?' is not a number"},
        {"float", 1, longest, le(0.0f), nullptr},
        {"float", 1, "\n" + longest + "1", "",
         "line 6, element v record 1, property a: a value longer than 1024 bytes"},
        {"float", 3, "1 2\n", "", "the body ends in element v record 3"},
        {"float", 1, "", "", "the body ends in element v record 1"},
        {"float", 2, "1 2 3", "", "line 5: values after the last element"},
        {"float", 2, "1\n2\n\n \t\r\n x", "", "line 9: values after the last element"},
        {"float", 2, "1 2\r\n \n", le(1.0f) + le(2.0f), nullptr},
    };
    for (const ReadCase& c : cases) {
        // Shortened because two of the bodies hold over a thousand characters.
        SCOPED_TRACE(c.body.substr(0, 20));
        expectRead(single(c.type, c.count), c, 4);
    }
}

TEST(AsciiReader, ReadsEveryElementInOrderIntoEitherByteOrder) {
    // The element named empty has five records but no properties, so it adds no bytes and must not
    // hold up the vertices that follow it.
    const PlyLayout layout = layoutOf(
        {"ply", "format ascii 1.0", "element face 1", "property list uchar int vertex_indices",
         "element empty 5", "element vertex 2", "property short x", "property double y"});
    const std::string body = "3 0 1 -2\n7 0.5\n-8 -1e300\n";
    const BodyResult big = asciiToBinary(layout, body, PlyFormat::binaryBigEndian, 5);
    EXPECT_EQ(big.error, "");
    EXPECT_EQ(big.bytes, std::string(1, '\3') + be(0) + be(1) + be(-2) + be<std::int16_t>(7) +
                             be(0.5) + be<std::int16_t>(-8) + be(-1e300));
    // The closing 0.5 has no separator after it. It completes record 1 only when the end of input
    // is announced, so the record reported as lacking is the second.
    const BodyResult missing =
        asciiToBinary(layout, "3 0 1 -2\n7 0.5", PlyFormat::binaryBigEndian, 3);
    EXPECT_EQ(missing.error, "the body ends in element vertex record 2");
    // Here the end of input completes the face list, and the driver must then step over the empty
    // element to name vertex.
    const BodyResult noVertex = asciiToBinary(layout, "3 0 1 -2", PlyFormat::binaryBigEndian, 3);
    EXPECT_EQ(noVertex.error, "the body ends in element vertex record 1");
}

// There is no error field: every case in this table must be written without one.
struct WriteCase {
    const char* type;
    int count;
    std::string body; // little-endian
    const char* text;
};

TEST(AsciiWriter, WritesOneLinePerRecordInTheShortestExactText) {
    // The form is chosen by length: 1e5 takes six characters plain and five as 1e+05, so the
    // exponent wins, while 0.001234 takes eight against nine for 1.234e-03. The float 1.2345678e12
    // needs 13 either way, so it is written plain, and then with its exact digits, 1234567823360.
    // A NaN loses its sign and payload, as 0xffc12345 shows. An empty list is still a line of its
    // own, holding just the count 0.
    const WriteCase cases[] = {
        {"char", 3, le<std::int8_t>(-128) + le<std::int8_t>(127) + le<std::int8_t>(0),
         "-128\n127\n0\n"},
        {"uchar", 1, le<std::uint8_t>(255), "255\n"},
        {"short", 2, le<std::int16_t>(-32768) + le<std::int16_t>(32767), "-32768\n32767\n"},
        {"ushort", 1, le<std::uint16_t>(65535), "65535\n"},
        {"int", 2, le(std::numeric_limits<std::int32_t>::min()) + le(2147483647),
         "-2147483648\n2147483647\n"},
        {"uint", 1, le(4294967295u), "4294967295\n"},
        {"float", 8,
         le(0.1f) + le(-0.0f) + le(std::numeric_limits<float>::infinity()) +
             le(-std::numeric_limits<float>::infinity()) + f32bits(0xffc12345) +
             f32bits(0x00000001) + f32bits(0x7f7fffff) + f32bits(0x3f800001),
         "0.1\n-0\ninf\n-inf\nnan\n1e-45\n3.4028234e+38\n1.0000001\n"},
        // Plain or with an exponent, whichever is shorter (plain on a tie); a
        // whole number written plain gives the float's exact digits.
        {"float", 6,
         le(1e5f) + le(1e-4f) + le(4.5e-5f) + le(16777216.0f) + le(1.2345678e12f) + le(-3e10f),
         "1e+05\n1e-04\n4.5e-05\n16777216\n1234567823360\n-3e+10\n"},
        {"double", 6,
         le(12345.0) + le(0.001234) + le(1e15) + le(2.5e-7) + le(9007199254740993.0) +
             le(3256937983961036500000.0),
         "12345\n0.001234\n1e+15\n2.5e-07\n9007199254740992\n3256937983961036488704\n"},
        {"double", 4,
         le(1.0 / 3) + f64bits(1) + f64bits(0x7fefffffffffffff) + f64bits(0x7ff8000000000001),
         "0.3333333333333333\n5e-324\n1.7976931348623157e+308\nnan\n"},
        {"list uchar int", 3, "\3" + le(0) + le(1) + le(-2) + std::string(1, '\0') + "\1" + le(9),
         "3 0 1 -2\n0\n1 9\n"},
        {"list int float", 1, le(1) + le(2.5f), "1 2.5\n"},
    };
    // One set of helpers serves every case, so the same threads are used again for many
    // conversions.
    Works works;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.text);
        for (ParallelWork* work : works.all) {
            for (const std::size_t piece : pieceSizes) {
                const BodyResult result = binaryToAscii(
                    single(c.type, c.count, "binary_little_endian"), c.body, piece, work);
                EXPECT_EQ(result.error, "");
                EXPECT_EQ(result.bytes, c.text);
            }
        }
    }
}

// The largest float, a common "no data" marker, is written below its value
// as a double, where readers that check a float's range as a double accept
// it, and still reads back to the same bits; its neighbours keep their
// shortest text.
TEST(AsciiWriter, TheLargestFloatIsWrittenWithinItsRange) {
    const float largest = std::numeric_limits<float>::max();
    // The nearest neighbour below the largest float; it shows that the special text applies to the
    // largest value alone.
    const float below = std::nextafter(largest, 0.0f);
    const std::string body = le(largest) + le(-largest) + le(below);
    const BodyResult text = binaryToAscii(single("float", 3, "binary_little_endian"), body, 5);
    EXPECT_EQ(text.bytes, "3.4028234e+38\n-3.4028234e+38\n3.4028233e+38\n");
    // Read as a double, 3.4028234e+38 stays below the largest float, about 3.40282347e+38. The
    // equally short 3.4028235e+38 would be above it.
    EXPECT_LE(std::strtod("3.4028234e+38", nullptr), static_cast<double>(largest));
    const BodyResult back =
        asciiToBinary(single("float", 3), text.bytes, PlyFormat::binaryLittleEndian, 5);
    EXPECT_EQ(back.error, "");
    // Comparing inside EXPECT_TRUE keeps raw bytes out of a failure message.
    EXPECT_TRUE(back.bytes == body);
}

#if defined(__cpp_lib_to_chars)
// The text is the standard library's shortest form, the one this codec has
// always written, for random bit patterns and scan-like values alike (where
// the library has floating-point to_chars to compare with).
TEST(AsciiWriter, FloatsAreWrittenAsTheStandardShortestText) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(2718);
    std::normal_distribution<double> normal(0.0, 100.0);
    // Writes one float or double with the codec's own routine, without the driver, and compares
    // the text with std::to_chars called without a format, which picks the shorter of plain and
    // exponent form.
    auto expectSame = [](auto value) {
        using F = decltype(value);
        char expected[64];
        // The library may give a NaN a sign or a payload suffix, but the codec writes plain nan,
        // so that text is set by hand.
        char* expectedEnd = std::isnan(value)
                                ? std::copy_n("nan", 3, expected)
                                : std::to_chars(expected, expected + sizeof expected, value).ptr;
        // fabs covers both signs, and the size test limits the exception to floats: a double of
        // the same value is still compared.
        if (std::fabs(value) == std::numeric_limits<float>::max() && sizeof(F) == 4) {
            return; // the one exception, tested above
        }
        std::uint8_t bytes[sizeof(F)];
        std::memcpy(bytes, &value, sizeof value);
        char text[maxAsciiValueText];
        const PlyType type = sizeof(F) == 4 ? PlyType::float32 : PlyType::float64;
        char* textEnd = writeAsciiValue(text, bytes, type, false);
        // A failed ASSERT returns from the lambda only, so the loop goes on with the remaining
        // values.
        ASSERT_EQ(std::string_view(text, static_cast<std::size_t>(textEnd - text)),
                  std::string_view(expected, static_cast<std::size_t>(expectedEnd - expected)));
    };
    for (int i = 0; i < 200000; ++i) {
        // The cast keeps the low 32 bits, so any float pattern can come up, with subnormals,
        // infinities and NaNs among them.
        expectSame(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
        expectSame(std::bit_cast<double>(random()));
        expectSame(static_cast<float>(normal(random)));
        expectSame(normal(random));
        // Whole numbers and the short decimals near the plain/exponent edge.
        expectSame(static_cast<float>(random() % 100000000) * 1000.0f);
        // The exponent runs from -20 to 19. Subtracting 20.0 rather than 20 moves the sum into
        // double; in unsigned arithmetic a remainder below 20 would wrap to a huge number.
        expectSame(static_cast<double>(random() % 1000) * std::pow(10.0, random() % 40 - 20.0));
    }
}
#endif

TEST(AsciiWriter, ReadsEitherOrderAndRefusesANegativeListCount) {
    // A vertex record is 4 + 1 + 8 = 13 bytes, so pieces of three cut through its values. The
    // element nothing has records but no properties and must leave no lines in the text.
    const PlyLayout big =
        layoutOf({"ply", "format binary_big_endian 1.0", "element vertex 2", "property float x",
                  "property uchar r", "property double y", "element nothing 3", "element face 1",
                  "property list short uint i"});
    // The byte 0x80 must come out as 128, not -128, because r is unsigned.
    const std::string body = be(1.5f) + "\x80" + be(-2.25) + be(0.0f) + "\x01" + be(1e-300) +
                             be<std::int16_t>(2) + be(7u) + be(8u);
    const BodyResult result = binaryToAscii(big, body, 3);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.bytes, "1.5 128 -2.25\n0 1 1e-300\n2 7 8\n");

    // The single byte 0xff is -1 as a char count. The message names the element and record but no
    // line, unlike the ASCII reader's message for the same fault.
    const BodyResult negative =
        binaryToAscii(single("list char int", 1, "binary_little_endian"), "\xff", 1);
    EXPECT_EQ(negative.error, "negative list count: in element 'v', record 1");
}

// Random bodies of every type, lists included: binary to ASCII and back
// gives the same bytes, and that ASCII read and written again the same text.
TEST(AsciiRoundTrip, BinaryToAsciiToBinaryIsExact) {
    const PlyLayout layout =
        layoutOf({"ply", "format binary_little_endian 1.0", "element vertex 300", "property char a",
                  "property uchar b", "property short c", "property ushort d", "property int e",
                  "property uint f", "property float g", "property double h", "element face 300",
                  "property list uchar float i", "property list int double j"});
    std::mt19937_64 random(12345);
    std::string body;
    // Suits only the integer properties, where every bit pattern is a valid value with a text of
    // its own.
    auto bytes = [&](std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            body += static_cast<char>(random());
        }
    };
    // Draws again until the pattern is not a NaN; infinities and subnormals stay in. The size must
    // be 4 or 8, as any other is treated as a double.
    auto floats = [&](std::size_t size, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // NaN payloads have no text: keep only non-NaN bit patterns.
            if (size == 4) {
                float value;
                do {
                    value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
                } while (std::isnan(value));
                body += le(value);
            } else {
                double value;
                do {
                    value = std::bit_cast<double>(random());
                } while (std::isnan(value));
                body += le(value);
            }
        }
    };
    // The order and widths must follow the header above: the six integers a to f take 14 bytes,
    // then g takes 4 and h takes 8. A property added to the layout needs its bytes here too, and
    // the 300 must match the element's count.
    for (int r = 0; r < 300; ++r) {
        bytes(1 + 1 + 2 + 2 + 4 + 4);
        floats(4, 1);
        floats(8, 1);
    }
    // The first list has 0 to 4 items and the second 0 to 2, so empty lists turn up in both. Each
    // count is written in its own type, one byte for uchar and four for int.
    for (int r = 0; r < 300; ++r) {
        const std::uint8_t items = static_cast<std::uint8_t>(random() % 5);
        body += le(items);
        floats(4, items);
        const std::int32_t more = static_cast<std::int32_t>(random() % 3);
        body += le(more);
        floats(8, static_cast<std::size_t>(more));
    }
    // The same elements and properties with only the format changed, so the reader describes the
    // very records the writer was given.
    PlyLayout ascii = layout;
    ascii.format = PlyFormat::ascii;
    // The reference text, made on the calling thread. The body is under 19,000 bytes, so this
    // piece size takes it whole.
    const std::string oneThread = binaryToAscii(layout, body, 1 << 20).bytes;
    Works works;
    for (ParallelWork* work : works.all) {
        // A vertex record is 26 bytes, so pieces of 13 split each one just before the last byte of
        // f.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", threads "
                                            << (work != nullptr ? work->threads() : 1));
            const BodyResult text = binaryToAscii(layout, body, piece, work);
            // ASSERT ends the test here, since text cut short by an error would only make the
            // comparisons below fail as well.
            ASSERT_EQ(text.error, "");
            EXPECT_TRUE(text.bytes == oneThread);
            const BodyResult back =
                asciiToBinary(ascii, text.bytes, PlyFormat::binaryLittleEndian, piece, 0, work);
            ASSERT_EQ(back.error, "");
            EXPECT_TRUE(back.bytes == body);
            // Starts from the bytes read back, not from body, so it also shows whether the text is
            // stable when the comparison above has failed.
            const BodyResult again = binaryToAscii(layout, back.bytes, piece, work);
            EXPECT_TRUE(again.bytes == text.bytes);
        }
    }
}

} // namespace

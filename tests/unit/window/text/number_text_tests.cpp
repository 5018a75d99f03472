/*
 * Checks conversion between numbers and their text: integers and single-precision floats to text,
 * text to long double, and long double to a 64-bit integer. Float text is compared with fixed
 * examples and with a slow reference that computes exact decimal digits in whole-number
 * arithmetic, over random values and runs of neighbours. Parsed values are compared exactly, often
 * with strtold as the judge. Several expected values need a long double with a 64-bit significand.
 */
#include "unit/window/text/test_errors.h"
#include "window/text/number_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using textTests::TestErrors;

namespace {

// Besides being the lower limit, this is the result the rounding tests expect for NaN, infinities
// and values out of range.
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Every call gets its own error state, so an error left by one text cannot leak into the next. The
// check does not abort, so the value is still returned for the caller to compare.
long double parse(const std::string& text, std::int32_t expectedError = 0) {
    TestErrors errors;
    const long double value = parseNumber(errors.state, TextValue(text));
    EXPECT_EQ(errors.pending(), expectedError) << "[" << text << "]";
    return value;
}

// Copying the bytes is the well-defined way to reinterpret them; reading through a cast pointer
// would break the aliasing rules.
float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- A slow, independent model of the single-precision text ----

// The exact value of a finite, non-zero float as decimal digits times a power
// of ten, worked out with base-10^9 limbs rather than printf: m * 2^k is
// m * 2^k for k >= 0 and m * 5^-k / 10^-k otherwise.
struct ExactValue {
    // For 0.5 this holds a 5 followed by 23 zeros, with a scale of 24: trailing zeros are kept, so
    // the digit count and the scale must always be read together.
    std::string digits; // no leading zeros
    std::int64_t scale; // value = digits * 10^-scale
};

// The caller must keep out zero, which would leave an empty digit string, and infinity or NaN,
// whose exponent field of 255 would be taken for an ordinary one. The sign bit is ignored.
ExactValue exactValue(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t exponentField = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;
    // A normal float has an implied top bit that is not stored, while a subnormal has none and
    // shares the exponent of field 1, hence -149. For 1.0f the field is 127, giving 0x800000 *
    // 2^-23.
    const std::uint64_t significand = exponentField == 0 ? fraction : (fraction | 0x800000);
    const int power = exponentField == 0 ? -149 : static_cast<int>(exponentField) - 150;

    // The limbs are stored lowest first. The significand is below 2^24, so the second limb starts
    // at 0 and only fills up through the multiplications.
    constexpr std::uint64_t limbBase = 1'000'000'000;
    std::vector<std::uint64_t> limbs{significand % limbBase, significand / limbBase};
    auto multiply = [&](std::uint64_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t product = limb * factor + carry;
            limb = product % limbBase;
            carry = product / limbBase;
        }
        // A factor of 5^13 is 1220703125, more than one limb holds, so the last carry may need two
        // new limbs.
        while (carry > 0) {
            limbs.push_back(carry % limbBase);
            carry /= limbBase;
        }
    };
    const std::uint64_t base = power >= 0 ? 2 : 5;
    // The largest negative power, -149, takes eleven steps of 13 and one of 6.
    for (int left = power >= 0 ? power : -power; left > 0;) {
        const int step = std::min(left, 13); // 5^13 and 2^13 keep products in 64 bits
        std::uint64_t factor = 1;
        for (int i = 0; i < step; ++i) {
            factor *= base;
        }
        multiply(factor);
        left -= step;
    }
    std::string digits;
    // Every limb is padded to nine digits, since a limb of 5 inside the number means 000000005.
    // The zeros this puts in front of the highest limb are stripped afterwards.
    for (std::size_t i = limbs.size(); i-- > 0;) {
        std::string limb = std::to_string(limbs[i]);
        digits += std::string(9 - limb.size(), '0') + limb;
    }
    digits.erase(0, digits.find_first_not_of('0'));
    return {digits, power >= 0 ? 0 : -power};
}

// Adds 1 to a string of decimal digits.
std::string incremented(std::string digits) {
    // Works from the last digit and turns nines into zeros until one digit can take the carry:
    // "199" becomes "200". If all are nines the result is one digit longer, "999" becoming "1000",
    // which callers must allow for.
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// The digits of value * 10^decimals rounded to a whole number, halves away
// from zero.
std::string roundedToDecimals(const ExactValue& exact, std::int64_t decimals) {
    // For 1234.5625 the digits are 12345625 and nine zeros with scale 13. Rounding to 3 decimals
    // drops 10 of the 17 digits and keeps "1234562"; the next digit is 5, so the result is
    // "1234563".
    const std::int64_t dropped = exact.scale - decimals;
    if (dropped <= 0) {
        return exact.digits + std::string(static_cast<std::size_t>(-dropped), '0');
    }
    const std::int64_t keep = static_cast<std::int64_t>(exact.digits.size()) - dropped;
    std::string kept = keep > 0 ? exact.digits.substr(0, static_cast<std::size_t>(keep)) : "0";
    // When keep is 0 the first digit itself decides, so 0.7 at no decimals becomes "1". A negative
    // keep means the value is below a tenth of the last place, which rounds to "0".
    const char next = keep >= 0 ? exact.digits[static_cast<std::size_t>(keep)] : '0';
    return next >= '5' ? incremented(kept) : kept;
}

// The steps written out as they are told: the 14-byte scientific form first,
// then the digit count read back from it, then one of the two notations.
std::string referenceSingleText(float value) {
    // Negative zero also compares equal to 0, so it loses its sign here, and exactValue never sees
    // a zero.
    if (value == 0) {
        return " 0";
    }
    const std::string sign = std::signbit(value) ? "-" : " ";
    const ExactValue exact = exactValue(std::fabs(value));
    // The power of ten of the first digit: 0.5 has 24 digits and scale 24, which gives -1.
    std::int64_t exponent = static_cast<std::int64_t>(exact.digits.size()) - 1 - exact.scale;
    std::string seven = exact.digits.substr(0, 7);
    seven.resize(7, '0');
    if (exact.digits.size() > 7 && exact.digits[7] >= '5') {
        seven = incremented(seven);
        // "9999999" has rounded up to "10000000". Seven digits must remain, so the value becomes
        // 1.000000 with the next higher exponent.
        if (seven.size() == 8) {
            seven = "1000000";
            ++exponent;
        }
    }
    std::string exponentDigits = std::to_string(std::llabs(exponent));
    // Three exponent digits keep the form at 14 bytes: sign, digit, point, six digits, E, sign and
    // three digits. The fixed offsets used below rely on it.
    exponentDigits.insert(0, 3 - std::min<std::size_t>(exponentDigits.size(), 3), '0');
    const std::string scientific = sign + seven.substr(0, 1) + "." + seven.substr(1) + "E" +
                                   (exponent < 0 ? "-" : "+") + exponentDigits;
    EXPECT_EQ(scientific.size(), 14u);

    int significant = 7;
    // Counts trailing zeros off from the seventh digit backwards, stepping over the point at
    // position 2. " 1.500000E+000" loses five and leaves two significant digits.
    for (int position = 8; position >= 1; --position) {
        if (position == 2) {
            continue;
        }
        if (scientific[static_cast<std::size_t>(position)] != '0') {
            break;
        }
        --significant;
    }
    if (significant == 0) {
        return " 0";
    }
    // Offset 10 is the exponent's sign, just after the E, so atoi reads the signed exponent.
    const int e = std::atoi(scientific.c_str() + 10);
    // Plain notation needs at most seven whole digits and at most seven decimals. 0.0000001 has e
    // = -7 and one digit, giving exactly -8, and stays plain; 0.00000015 has two digits, giving
    // -9, and turns scientific.
    if (e <= 6 && e - significant >= -8) {
        const int decimals = std::max(significant - e - 1, 0);
        // Rounds the exact digits again instead of reusing the seven already rounded, so no value
        // is rounded twice.
        std::string units = roundedToDecimals(exact, decimals);
        // Guarantees one digit before the point: 0.001 yields "1", padded to "0001" and then shown
        // as "0.001". The zero before the point is removed further down, leaving " .001".
        if (units.size() < static_cast<std::size_t>(decimals) + 1) {
            units.insert(0, static_cast<std::size_t>(decimals) + 1 - units.size(), '0');
        }
        std::string text = sign + units;
        if (decimals > 0) {
            text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        }
        if (text[1] == '0') {
            text.erase(1, 1);
        }
        return text;
    }
    std::string text = sign + scientific.substr(1, 1);
    if (significant > 1) {
        text += "." + scientific.substr(3, static_cast<std::size_t>(significant - 1));
    }
    // A float's decimal exponent lies between -45 and 38, so the first of the three exponent
    // digits is 0 and can be left out.
    return text + "E" + scientific.substr(10, 1) + scientific.substr(12, 2);
}

} // namespace

TEST(IntegerText, SpaceOrMinusThenDigits) {
    struct Case {
        std::int32_t value;
        const char* text;
    };
    // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
    // literal.
    const Case cases[] = {
        {0, " 0"},
        {5, " 5"},
        {8, " 8"},
        {-5, "-5"},
        {12345678, " 12345678"},
        {-2147483647 - 1, "-2147483648"},
        {2147483647, " 2147483647"},
        {-1, "-1"},
        {10, " 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(integerText(c.value).bytes(), c.text);
    }
}

TEST(SingleText, ShowsAtMostSevenDigits) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {3.0f, " 3"},
        {-5.0f, "-5"},
        {255.0f, " 255"},
        {1234567.0f, " 1234567"},
        {12345678.0f, " 1.234568E+07"},
        {10000000.0f, " 1E+07"},
        {0.1f, " .1"},
        {-0.5f, "-.5"},
        {0.0000001f, " .0000001"},
        {0.00000001f, " 1E-08"},
        {0.00000015f, " 1.5E-07"},
        {0.0f, " 0"},
        {-0.0f, " 0"},
        {9999999.0f, " 9999999"},
        {2.5f, " 2.5"},
        {-1234.5f, "-1234.5"},
        {100.0f, " 100"},
        {1000000.0f, " 1000000"},
        {0.001f, " .001"},
        {1.0f / 3.0f, " .3333333"},
        {-2.0f / 3.0f, "-.6666667"},
        {123.456f, " 123.456"},
        {1e10f, " 1E+10"},
        {-1.5e-20f, "-1.5E-20"},
        {std::numeric_limits<float>::max(), " 3.402823E+38"},
        {std::numeric_limits<float>::min(), " 1.175494E-38"},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
        // Halves at the eighth digit round away from zero, where a
        // round-half-even printf would go the other way.
        {12345665.0f, " 1.234567E+07"},
        {-12345665.0f, "-1.234567E+07"},
        {16777215.0f, " 1.677722E+07"},
        {1234.5625f, " 1234.563"},
        {-1234.5625f, "-1234.563"},
        {0.00048828125f, " 4.882813E-04"},
        {0.125f, " .125"},
        {0.099999994f, " 9.999999E-02"},
        // Seven nines and more than a half carry into the next power of ten.
        {0x1.e392p-74f, " 1E-22"},
        {-0x1.cd2b28p-54f, "-1E-16"},
    };
    // Each expected text is checked against the reference too, so the model used by the random and
    // neighbour tests is itself held to fixed examples.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(singleText(c.value).bytes(), c.text);
        EXPECT_EQ(referenceSingleText(c.value), c.text);
    }
}

TEST(SingleText, InfinityAndNaNGetAWord) {
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(singleText(infinity).bytes(), " INF");
    EXPECT_EQ(singleText(-infinity).bytes(), "-INF");
    EXPECT_EQ(singleText(std::numeric_limits<float>::quiet_NaN()).bytes(), " NAN");
}

TEST(SingleText, AgreesWithTheSlowModelOnRandomFloats) {
    // The fixed seed makes each run use the same floats. Random bit patterns spread over all
    // exponents, where random values from a range would crowd near its upper end.
    std::mt19937 bitsSource(20240229);
    int compared = 0;
    while (compared < 300'000) {
        const float value = floatFromBits(static_cast<std::uint32_t>(bitsSource()));
        if (!std::isfinite(value)) {
            // Infinities and NaNs are drawn again without being counted, since the reference
            // cannot handle them.
            continue;
        }
        ++compared;
        const std::string expected = referenceSingleText(value);
        const TextValue actual = singleText(value);
        if (actual != TextValue(expected)) {
            ADD_FAILURE() << "value " << std::hexfloat << value << ": got [" << actual.bytes()
                          << "] expected [" << expected << "]";
            // Stops at the first mismatch, as a systematic error could otherwise print hundreds of
            // thousands of failures.
            return;
        }
        // The longest form is a sign, seven digits with a point, and a four-character exponent, as
        // in "-1.234568E+07": 13 characters.
        EXPECT_LE(actual.length(), 13);
    }
}

TEST(SingleText, AgreesWithTheSlowModelOnRunsOfNeighbours) {
    // Consecutive floats around the places where the notation or the digit
    // count changes, and around the smallest values.
    const float starts[] = {9999990.0f, 0.0000001f, 0.00000001f, 1.0f, 0.1f,
                            1234.5f,    100000.0f,  12345665.0f, 0.0f};
    for (const float start : starts) {
        std::uint32_t bits;
        std::memcpy(&bits, &start, sizeof bits);
        // Neighbouring bit patterns of positive floats are neighbouring values, so this starts
        // 5000 floats below the chosen one. For 0.0f the subtraction would wrap around, so that
        // run starts at zero and climbs through the smallest subnormals.
        bits = bits > 5'000 ? bits - 5'000 : 0;
        for (int i = 0; i < 10'000; ++i, ++bits) {
            for (const float value : {floatFromBits(bits), -floatFromBits(bits)}) {
                const std::string expected = referenceSingleText(value);
                if (singleText(value) != TextValue(expected)) {
                    ADD_FAILURE() << "value " << std::hexfloat << value << ": expected ["
                                  << expected << "]";
                    return;
                }
            }
        }
    }
}

TEST(ParseNumber, ReadsAPrefixAndSkipsBlanks) {
    struct Case {
        const char* text;
        long double value;
    };
    // Blanks and tabs are skipped even between digits, so "1 2 3" is 123, but a line feed ends the
    // number. An exponent letter without digits after it is ignored: "1e-" is 1. Text with no
    // leading number gives 0 and raises no error.
    const Case cases[] = {
        {"8", 8},
        {"  8", 8},
        {"1 2 3", 123},
        {"8 extra", 8},
        {"1,000", 1},
        {"many", 0},
        {"-12", -12},
        {"2.5", 2.5L},
        {"1E3", 1000},
        {".5", 0.5L},
        {"007", 7},
        {"", 0},
        {"-", 0},
        {".", 0},
        {"+", 0},
        {"-.", 0},
        {"0", 0},
        {"-0", 0},
        {"000.000", 0},
        {"E5", 0},
        {"\t8\t", 8},
        {"8\r", 8},
        {"12\n34", 12},
        {"+7", 7},
        {"--7", 0},
        {"-+7", 0},
        {"1-2", 1},
        {"1+2", 1},
        {"1.2.3", 1.2L},
        {"1e", 1},
        {"1e-", 1},
        {"1e+", 1},
        {"1e0", 1},
        {"1e-0", 1},
        {"1e00000", 1},
        {"1d2", 100},
        {"1D2", 100},
        {"1e2e3", 100},
        {"1e2.5", 100},
        {"1e-2", 0.01L},
        {"1e+2", 100},
        {"1 e - 2", 0.01L},
        {"1e2-3", 100},
        {"2.5e1", 25},
        {"-0.05", -0.05L},
        {"0.000", 0},
        {"100", 100},
        {"1.0", 1},
        {"120.50", 120.5L},
        {"12&H5", 12},
        {"-&H5", 0},
        {"+&H5", 0},
        {"8 vertex_indices", 8},
        {"9223372036854775807", 9223372036854775807.0L},
        {"-9223372036854775807", -9223372036854775807.0L},
        {"-9223372036854775808", -9223372036854775808.0L},
        {"9223372036854775808", 9223372036854775808.0L},
        {"18446744073709551616", 18446744073709551616.0L},
        // 2^64 + 1 lies halfway between 2^64 and 2^64 + 2: to even.
        {"18446744073709551617", 18446744073709551616.0L},
        {"18446744073709551617.0000000001", 18446744073709551618.0L},
        {"1e000000000000000001", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.value);
    }
}

TEST(ParseNumber, ExponentStopsAfterEighteenDigits) {
    // Leading zeros do not use up the digit limit, so this exponent is still 2.
    EXPECT_EQ(parse("1e000000000000000000000000000000002"), 100);
    EXPECT_EQ(parse("1e-100000000000000000"), 0);
    EXPECT_EQ(parse("1e-1000000000000000009"), 0);
    // The nineteenth digit stops the scan: the exponent has 18 digits.
    EXPECT_EQ(parse("1e-0000000000000000001000000000000000009"), 0);
    // Huge exponents end in infinity or zero with no pending error, unlike radix numbers that are
    // too large.
    EXPECT_EQ(parse("0.01e1000000000000000000"), std::numeric_limits<long double>::infinity());
    EXPECT_EQ(parse("-1e999999999999999999"), -std::numeric_limits<long double>::infinity());
}

TEST(ParseNumber, RadixForms) {
    struct Case {
        const char* text;
        long double value;
        std::int32_t error;
    };
    // The digits form a 64-bit two's complement pattern: sixteen Fs give -1, and 8 followed by
    // fifteen zeros gives the lowest value. Only significant digits count towards the limit, so
    // leading zeros are harmless, while a 65th bit gives 0 and an overflow error. Unlike in
    // decimal text, a blank after the prefix or between digits ends the number.
    const Case cases[] = {
        {"&H1F", 31, 0},
        {"&H", 0, 0},
        {"&O17", 15, 0},
        {"&HFFFFFFFFFFFFFFFF", -1, 0},
        {"&H10000000000000000", 0, errorNumber::overflow},
        {"&h1f", 31, 0},
        {"&o17", 15, 0},
        {"  &H1F", 31, 0},
        {"&", 0, 0},
        {"&O", 0, 0},
        {"&H0", 0, 0},
        {"&X12", 0, 0},
        {"&HG", 0, 0},
        {"&H 1F", 0, 0},
        {"&H1 F", 1, 0},
        {"&H1Fz", 31, 0},
        {"&O18", 1, 0},
        {"&H7FFFFFFFFFFFFFFF", 9223372036854775807.0L, 0},
        {"&H8000000000000000", -9223372036854775808.0L, 0},
        {"&H0000000000000000000000000000001", 1, 0},
        {"&H00000000000000000FFFFFFFFFFFFFFFF", -1, 0},
        {"&HFFFFFFFFFFFFFFFF0", 0, errorNumber::overflow},
        {"&O1777777777777777777777", -1, 0},
        {"&O777777777777777777777", 9223372036854775807.0L, 0},
        {"&O1000000000000000000000", -9223372036854775808.0L, 0},
        {"&O2000000000000000000000", 0, errorNumber::overflow},
        {"&O17777777777777777777770", 0, errorNumber::overflow},
        {"&O0001777777777777777777777", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, c.error), c.value);
    }
}

TEST(ParseNumber, AgreesWithStrtoldOnPlainDecimalTexts) {
    const std::string longDigits =
        "31415926535897932384626433832795028841971693993751058209749445923078164062862"
        "08998628034825342117067982148086513282306647093844609550582231725359408128481"
        "11745028410270193852110555964462294895493038196442881097566593344612847564823"
        "37867831652712019091456485669234603486104543266482133936072602491412737245870";
    // The texts keep to syntax that strtold reads the same way: no inner blanks and no D
    // exponents. They cover both ends of the long double range and ties. 9223372036854775809 is
    // 2^63 + 1, halfway between neighbours with a 64-bit significand, so a single digit 300 places
    // further on decides the rounding.
    const std::string texts[] = {
        "1",
        "123.456",
        "0.1",
        "0.3",
        "-7.5E-3",
        "1e10",
        "0.000123",
        "3.14159265358979323846264338327950288",
        "2.718281828459045235360287471352662497757",
        "1.5E+300",
        "2.5E-4000",
        "1E4932",
        "1E4933",
        "1.18973149535723176502e+4932",
        "1.18973149535723176508e+4932",
        "1E-4940",
        "1E-4960",
        "3.6E-4951",
        "99999999999999999999",
        "123456789012345678901234567890",
        "0.00000000000000000000000000000000000000000000000000000000001",
        longDigits,
        "0." + longDigits,
        longDigits + "E-300",
        "-" + longDigits.substr(0, 40) + "." + longDigits.substr(40) + "E17",
        "1" + std::string(400, '0'),
        "0." + std::string(400, '0') + "1",
        "9" + std::string(300, '9') + "E-301",
        // Exactly halfway between neighbours, then nudged by a far digit.
        "9223372036854775809",
        "9223372036854775809.0" + std::string(300, '0') + "1",
        "-9223372036854775809." + std::string(300, '0') + "1",
        "0.5000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), std::strtold(text.c_str(), nullptr));
    }
}

TEST(ParseNumber, ManySignificantDigitsAllCount) {
    // 300 integer digits: the magnitude reflects every one of them.
    const std::string ones(300, '1');
    EXPECT_EQ(parse(ones), std::strtold(ones.c_str(), nullptr));
    EXPECT_GT(parse(ones), 1e299L);
    // Far past any fixed store, with blanks in between.
    std::string spaced;
    std::string joined;
    for (int i = 0; i < 1000; ++i) {
        // Blanks between the pairs must not end the number or count as digits, so the 3000
        // characters have to equal the 2000 joined digits.
        spaced += "12 ";
        joined += "12";
    }
    EXPECT_EQ(parse(spaced), std::strtold(joined.c_str(), nullptr));
    EXPECT_EQ(parse("." + spaced), std::strtold(("." + joined).c_str(), nullptr));
}

TEST(ParseNumber, IntegerBeyond64BitsDoesNotWrap) {
    struct Case {
        const char* text;
    };
    // 27670116110564327424 is one and a half times 2^64. Reduced to 64 bits, 18446744073709551616
    // would become 0, which the lower bound of 2^63 catches.
    const Case cases[] = {
        {"9223372036854775808"},   {"9223372036854775817"},
        {"18446744073709551615"},  {"18446744073709551616"},
        {"27670116110564327424"},  {"-27670116110564327424"},
        {"100000000000000000000"}, {"-999999999999999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const long double value = parse(c.text);
        EXPECT_EQ(value, std::strtold(c.text, nullptr));
        EXPECT_GE(std::fabs(value), 9223372036854775808.0L);
    }
}

TEST(ParseNumber, LongCountTextTakesLinearTime) {
    // Four million digits; anything quadratic would run for hours.
    std::string text = "-" + std::string(2'000'000, '7') + "." + std::string(2'000'000, '3');
    // A steady clock cannot jump when the system time is adjusted, which would spoil the measured
    // duration.
    const auto begin = std::chrono::steady_clock::now();
    const long double value = parse(text);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(value, -std::numeric_limits<long double>::infinity());
    EXPECT_LT(seconds, 10.0);

    // The 3000000 zeros and the exponent cancel to 0.5. Judging the range from either one alone
    // would wrongly give zero or infinity.
    const std::string zeros = "0." + std::string(3'000'000, '0') + "5e3000000";
    EXPECT_EQ(parse(zeros), 0.5L);
}

TEST(RoundToInteger, HalvesGoToTheEvenNeighbour) {
    struct Case {
        long double value;
        std::int64_t rounded;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Near the top,
    // 9223372036854775807.5 ties to 2^63, which no longer fits. Since -2^63 is also a valid
    // result, callers cannot tell it from a failed conversion. 4503599627370497.5 needs the long
    // double suffix, because a double has no halves at that size.
    const Case cases[] = {
        {2.5L, 2},
        {3.5L, 4},
        {-2.5L, -2},
        {-3.5L, -4},
        {0.5L, 0},
        {-0.5L, 0},
        {1.5L, 2},
        {0.49999999999999999995L, 0},
        {0.50000000000000000005L, 1},
        {2.4L, 2},
        {2.6L, 3},
        {-2.6L, -3},
        {0.0L, 0},
        {-0.0L, 0},
        {8.0L, 8},
        {1e18L, 1000000000000000000},
        {9223372036854775807.0L, int64Max},
        {9223372036854775806.5L, 9223372036854775806},
        {9223372036854775807.5L, int64Min}, // rounds to 2^63, out of range
        {9223372036854775808.0L, int64Min},
        {-9223372036854775808.0L, int64Min},
        {-9223372036854775807.0L, -9223372036854775807},
        {-9223372036854775806.5L, -9223372036854775806},
        {-9223372036854775807.5L, int64Min},
        {-9223372036854775809.0L, int64Min},
        {1e30L, int64Min},
        {-1e30L, int64Min},
        {std::numeric_limits<long double>::infinity(), int64Min},
        {-std::numeric_limits<long double>::infinity(), int64Min},
        {std::numeric_limits<long double>::quiet_NaN(), int64Min},
        {std::numeric_limits<long double>::denorm_min(), 0},
        {4503599627370497.5L, 4503599627370498},
    };
    for (const auto& c : cases) {
        // The narrowing to double affects just the trace message; the check uses the full value.
        SCOPED_TRACE(static_cast<double>(c.value));
        EXPECT_EQ(roundToInteger(c.value), c.rounded);
    }
}

// Widening a float or double to long double is exact, so it cannot shift a tie.
TEST(RoundToInteger, NarrowerFloatsAreWidenedFirst) {
    EXPECT_EQ(roundToInteger(2.5f), 2);
    EXPECT_EQ(roundToInteger(3.0f), 3);
    EXPECT_EQ(roundToInteger(16777216.0), 16777216);
    EXPECT_EQ(roundToInteger(std::numeric_limits<float>::infinity()), int64Min);
}

TEST(RoundToInteger, ACountTextOfTwoAndAHalfGivesTwo) {
    EXPECT_EQ(roundToInteger(parse("2.5")), 2);
    // The 64-bit result is 2^32 + 5, and the cast keeps its low 32 bits, which leaves 5.
    EXPECT_EQ(static_cast<std::int32_t>(roundToInteger(parse("4294967301"))), 5);
}

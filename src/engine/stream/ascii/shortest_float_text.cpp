// The shortest digits and their power of ten come from {fmt}'s Dragonbox,
// header-only so that every toolchain (the browser's as well) builds it the
// same way; the layout is this file's, so that the text is the same whatever
// {fmt}'s own formatting prefers.

#include "engine/stream/ascii/shortest_float_text.h"

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// "00" to "99": two digits per step.
constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233"
                              "34353637383940414243444546474849505152535455565758596061626364656667"
                              "6869707172737475767778798081828384858687888990919293949596979899";

// 10^0 to 10^19, the most a 64-bit number reaches.
constexpr auto powersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) {
        powers[i] = powers[i - 1] * 10;
    }
    return powers;
}();

// The digits of value: its bit length times log10(2) (1233 / 4096) is the
// count or one short of it.
int digitCount(std::uint64_t value) {
    const int guess = static_cast<int>((std::bit_width(value | 1) * 1233) >> 12);
    return guess + (value >= powersOfTen[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// The digits of value, ending at end; two at a time, in 32-bit arithmetic
// once the value fits.
void writeDigits(char* end, std::uint64_t value) {
    while (value > 0xffffffffu) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    auto small = static_cast<std::uint32_t>(value);
    while (small >= 100) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * (small % 100), 2);
        small /= 100;
    }
    if (small >= 10) {
        end -= 2;
        std::memcpy(end, digitPairs + 2 * small, 2);
    } else {
        *--end = static_cast<char>('0' + small);
    }
}

// Large enough for every whole number written plain (below 10^23).
__extension__ typedef unsigned __int128 WholeNumber;

// The decimal digits of a whole number, written backwards from end.
char* writeWholeNumber(char* end, WholeNumber value) {
    while (value > std::numeric_limits<std::uint64_t>::max()) {
        *--end = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    const auto small = static_cast<std::uint64_t>(value);
    const int digits = digitCount(small);
    writeDigits(end, small);
    return end - digits;
}

// The exact value of a float or double that is a whole number below 10^23
// (so below 2^77).
WholeNumber wholeValue(double magnitude) {
    int power = 0;
    const double fraction = std::frexp(magnitude, &power); // in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    return power >= 53 ? static_cast<WholeNumber>(mantissa) << (power - 53)
                       : static_cast<WholeNumber>(mantissa >> (53 - power));
}

// The value significand * 10^exponent (significand without trailing zeros),
// exactly the float magnitude, laid out plain or with an exponent, whichever
// is shorter. A whole number written plain gives every digit of the float's
// exact value, as printf would, rather than the shortest digits padded with
// zeros: both read back the same, the length is the same, and it is the
// text this codec has always written.
char* layOut(char* out, std::uint64_t significand, int exponent, double magnitude) {
    const int digits = digitCount(significand);
    const int scientificExponent = exponent + digits - 1;
    const int exponentDigits = std::abs(scientificExponent) >= 100 ? 3 : 2;
    const int scientificLength = digits + (digits > 1 ? 1 : 0) + 2 + exponentDigits;
    int plainLength = 0;
    if (exponent >= 0) {
        plainLength = digits + exponent;
    } else if (digits + exponent > 0) {
        plainLength = digits + 1;
    } else {
        plainLength = 2 - exponent;
    }
    if (plainLength <= scientificLength) {
        if (exponent > 0) {
            writeWholeNumber(out + plainLength, wholeValue(magnitude));
        } else if (exponent == 0) {
            writeDigits(out + digits, significand);
        } else if (digits + exponent > 0) {
            // The point goes inside the digits: write them one place to the
            // right, then move the integer part back over the gap.
            const int integerDigits = digits + exponent;
            writeDigits(out + digits + 1, significand);
            for (int i = 0; i < integerDigits; ++i) {
                out[i] = out[i + 1];
            }
            out[integerDigits] = '.';
        } else {
            const int zeros = -exponent - digits;
            out[0] = '0';
            out[1] = '.';
            std::memset(out + 2, '0', static_cast<std::size_t>(zeros));
            writeDigits(out + plainLength, significand);
        }
        return out + plainLength;
    }
    char* at = out;
    if (digits > 1) {
        writeDigits(at + digits + 1, significand);
        at[0] = at[1];
        at[1] = '.';
        at += digits + 1;
    } else {
        *at++ = static_cast<char>('0' + significand);
    }
    *at++ = 'e';
    *at++ = scientificExponent < 0 ? '-' : '+';
    const int exponentValue = std::abs(scientificExponent);
    writeDigits(at + exponentDigits, static_cast<std::uint64_t>(exponentValue));
    if (exponentDigits == 2 && exponentValue < 10) {
        at[0] = '0';
        at[1] = static_cast<char>('0' + exponentValue);
    }
    return at + exponentDigits;
}

// The sign and the words; nullptr when the value is finite and not zero.
template <typename F> char* writeSpecial(char*& out, F value) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::signbit(value)) {
        *out++ = '-';
    }
    if (std::isinf(value)) {
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    if (value == 0) {
        *out = '0';
        return out + 1;
    }
    return nullptr;
}

} // namespace

char* writeShortestFloat(char* out, float value) {
    if (char* end = writeSpecial(out, value)) {
        return end;
    }
    const float magnitude = std::fabs(value);
    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    std::uint64_t significand = decimal.significand;
    if (magnitude == std::numeric_limits<float>::max()) {
        // 34028235e31 lies above the largest float; 34028234e31 lies below
        // it and above the halfway point to the next float down
        // (3.40282336e+38), so it still reads back as the largest float.
        significand -= 1;
    }
    return layOut(out, significand, decimal.exponent, magnitude);
}

char* writeShortestDouble(char* out, double value) {
    if (char* end = writeSpecial(out, value)) {
        return end;
    }
    const double magnitude = std::fabs(value);
    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    return layOut(out, decimal.significand, decimal.exponent, magnitude);
}

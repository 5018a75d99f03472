#include "window/text/number_text.h"

#include "window/errors/runtime_error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace {

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// The decimal digits of a positive value, the first one not 0, and the power
// of ten of that first digit: 0.015625 is {"15625", -2}.
struct DecimalDigits {
    std::string digits;
    std::int64_t exponent = 0;
};

// A float widened to double has a finite decimal expansion of at most 112
// significant digits (the smallest subnormals reach that many), and glibc's
// printf writes every digit it is asked for exactly, so asking for 121 gives
// the whole value with nothing rounded.
DecimalDigits exactDigits(double positive) {
    constexpr int fractionDigits = 120;
    char buffer[fractionDigits + 16];
    std::snprintf(buffer, sizeof buffer, "%.*e", fractionDigits, positive);
    DecimalDigits exact;
    exact.digits.reserve(fractionDigits + 1);
    // The point between the first digit and the rest is whatever the locale
    // makes it, so only the digits before the "e" are taken.
    const char* byte = buffer;
    for (; *byte != 'e'; ++byte) {
        if (isDigit(*byte)) {
            exact.digits.push_back(*byte);
        }
    }
    exact.exponent = std::strtol(byte + 1, nullptr, 10);
    return exact;
}

// The first keep digits (keep may be 0), rounded half away from zero at the
// next digit. A carry out of the first digit gives keep + 1 digits: "1" and
// zeros.
std::string roundedDigits(const std::string& digits, std::int64_t keep) {
    const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(keep, 0));
    std::string result = digits.substr(0, kept);
    result.resize(kept, '0');
    if (keep < 0 || kept >= digits.size() || digits[kept] < '5') {
        return result;
    }
    for (std::size_t i = kept; i-- > 0;) {
        if (result[i] != '9') {
            ++result[i];
            return result;
        }
        result[i] = '0';
    }
    return '1' + result;
}

TextValue fixedNotation(char sign, const DecimalDigits& exact, std::int64_t decimals) {
    // The digits whose place value is at least 10 to the power -decimals.
    std::string units = roundedDigits(exact.digits, exact.exponent + 1 + decimals);
    const std::size_t fraction = static_cast<std::size_t>(decimals);
    if (units.size() <= fraction) {
        units.insert(0, fraction + 1 - units.size(), '0');
    }
    std::string text(1, sign);
    const std::size_t wholeLength = units.size() - fraction;
    // A magnitude below 1 shows no 0 before the point.
    if (!(wholeLength == 1 && units[0] == '0')) {
        text.append(units, 0, wholeLength);
    }
    if (fraction > 0) {
        text.push_back('.');
        text.append(units, wholeLength, fraction);
    }
    return TextValue(std::move(text));
}

int radixDigitValue(char byte, int radix) {
    int digit = 99;
    if (isDigit(byte)) {
        digit = byte - '0';
    } else if (byte >= 'A' && byte <= 'F') {
        digit = byte - 'A' + 10;
    } else if (byte >= 'a' && byte <= 'f') {
        digit = byte - 'a' + 10;
    }
    return digit < radix ? digit : -1;
}

// The text after an "&" seen before anything else: "H" or "O" and digits.
long double parseRadixForm(ErrorState& errors, std::string_view rest) {
    if (rest.size() < 2) {
        return 0;
    }
    int radix = 0;
    int bitsPerDigit = 0;
    if (rest[0] == 'H' || rest[0] == 'h') {
        radix = 16;
        bitsPerDigit = 4;
    } else if (rest[0] == 'O' || rest[0] == 'o') {
        radix = 8;
        bitsPerDigit = 3;
    } else {
        return 0;
    }
    std::uint64_t value = 0;
    int counted = 0;
    int firstCounted = 0;
    for (const char byte : rest.substr(1)) {
        const int digit = radixDigitValue(byte, radix);
        if (digit < 0) {
            break;
        }
        // Leading zeros are not counted against the 64 bits.
        if (counted == 0 && digit == 0) {
            continue;
        }
        if (counted == 0) {
            firstCounted = digit;
        }
        ++counted;
        // 16 hexadecimal digits fill 64 bits; 22 octal digits hold 66 bits,
        // which fit only when the first of them is 1.
        const bool tooLong =
            radix == 16 ? counted >= 17 : counted >= 23 || (counted == 22 && firstCounted != 1);
        if (tooLong) {
            raiseError(errors, errorNumber::overflow);
            return 0;
        }
        value = (value << bitsPerDigit) | static_cast<std::uint64_t>(digit);
    }
    // The 64 bits are read as a signed value: sixteen F digits are -1.
    return static_cast<long double>(static_cast<std::int64_t>(value));
}

} // namespace

TextValue integerText(std::int32_t value) {
    // The magnitude in unsigned arithmetic, so -2147483648 needs no negation
    // of a signed value.
    const std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return TextValue((value < 0 ? "-" : " ") + std::to_string(magnitude));
}

TextValue singleText(float value) {
    // The conversion never prints these; they get a fixed word in the sign
    // and digit positions rather than anything that could pass for a number.
    if (std::isnan(value)) {
        return " NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : " INF";
    }
    if (value == 0) {
        return " 0";
    }
    const char sign = std::signbit(value) ? '-' : ' ';
    const DecimalDigits exact = exactDigits(std::fabs(static_cast<double>(value)));

    // Seven significant digits, halves away from zero.
    std::string seven = roundedDigits(exact.digits, 7);
    std::int64_t exponent = exact.exponent;
    if (seven.size() > 7) {
        seven.pop_back();
        ++exponent;
    }
    const std::int64_t significant = static_cast<std::int64_t>(seven.find_last_not_of('0')) + 1;

    if (exponent <= 6 && exponent - significant >= -8) {
        return fixedNotation(sign, exact, std::max<std::int64_t>(significant - exponent - 1, 0));
    }
    std::string text(1, sign);
    text.push_back(seven[0]);
    if (significant > 1) {
        text.push_back('.');
        text.append(seven, 1, static_cast<std::size_t>(significant - 1));
    }
    const std::int64_t magnitude = exponent < 0 ? -exponent : exponent;
    text.push_back('E');
    text.push_back(exponent < 0 ? '-' : '+');
    text.push_back(static_cast<char>('0' + magnitude / 10 % 10));
    text.push_back(static_cast<char>('0' + magnitude % 10));
    return TextValue(std::move(text));
}

long double parseNumber(ErrorState& errors, const TextValue& text) {
    enum class State { nothing, integerPart, fraction, exponentMark, exponentDigits };
    constexpr std::uint64_t integerLimit = std::numeric_limits<std::int64_t>::max();
    constexpr int maxExponentDigits = 18;

    State state = State::nothing;
    bool negative = false;
    bool exponentNegative = false;
    // Every significant digit is kept, however many there are, so that the
    // value is the correctly rounded one of the whole digit run.
    std::string digits;
    std::int64_t integerDigits = 0;
    std::uint64_t integerValue = 0;
    bool integerTooLarge = false;
    std::int64_t exponent = 0;
    int exponentDigits = 0;

    const std::string_view bytes = text.view();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == ' ' || byte == '\t') {
            continue;
        }
        if (byte == '&') {
            if (state == State::nothing) {
                return parseRadixForm(errors, bytes.substr(i + 1));
            }
            break;
        }
        if (byte == '-' || byte == '+') {
            if (state == State::nothing) {
                negative = byte == '-';
                state = State::integerPart;
            } else if (state == State::exponentMark) {
                exponentNegative = byte == '-';
                state = State::exponentDigits;
            } else {
                break;
            }
            continue;
        }
        if (isDigit(byte)) {
            const int digit = byte - '0';
            if (state == State::nothing || state == State::integerPart) {
                state = State::integerPart;
                if (digit != 0 || !digits.empty()) {
                    digits.push_back(byte);
                    ++integerDigits;
                    // Past the 64-bit range the value comes from the decimal
                    // text instead, so the integer is simply abandoned.
                    if (integerValue > (integerLimit - static_cast<std::uint64_t>(digit)) / 10) {
                        integerTooLarge = true;
                    }
                    integerValue = integerValue * 10 + static_cast<std::uint64_t>(digit);
                }
            } else if (state == State::fraction) {
                if (digit == 0 && digits.empty()) {
                    --integerDigits;
                } else {
                    digits.push_back(byte);
                }
            } else {
                state = State::exponentDigits;
                if (digit != 0 || exponentDigits > 0) {
                    if (exponentDigits == maxExponentDigits) {
                        break;
                    }
                    exponent = exponent * 10 + digit;
                    ++exponentDigits;
                }
            }
            continue;
        }
        if (byte == '.') {
            if (state == State::nothing || state == State::integerPart) {
                state = State::fraction;
                continue;
            }
            break;
        }
        if (byte == 'E' || byte == 'D' || byte == 'e' || byte == 'd') {
            if (state == State::nothing || state == State::integerPart ||
                state == State::fraction) {
                state = State::exponentMark;
                continue;
            }
            break;
        }
        break;
    }

    if (digits.empty()) {
        return 0;
    }
    const std::int64_t digitCount = static_cast<std::int64_t>(digits.size());
    if (exponent == 0 && digitCount == integerDigits && !integerTooLarge) {
        // Every 64-bit integer is exact in extended precision.
        const long double magnitude = static_cast<long double>(integerValue);
        return negative ? -magnitude : magnitude;
    }
    // The value is d.ddd times 10 to the power (exponent + integerDigits - 1).
    // It is handed over as the whole digit run followed by an exponent scaled
    // to match, "ddddE<power - digits + 1>": the same number, and no decimal
    // point whose byte could depend on the locale. 18 exponent digits and a
    // text of at most 2^31 bytes keep every term far inside 64 bits.
    const std::int64_t power = (exponentNegative ? -exponent : exponent) + integerDigits - 1;
    std::string decimal;
    decimal.reserve(digits.size() + 24);
    if (negative) {
        decimal.push_back('-');
    }
    decimal.append(digits);
    decimal.push_back('E');
    decimal.append(std::to_string(power - digitCount + 1));
    // A value beyond the range sets errno; this parse reports nothing that way.
    const int savedErrno = errno;
    const long double value = std::strtold(decimal.c_str(), nullptr);
    errno = savedErrno;
    return value;
}

std::int64_t roundToInteger(long double value) {
    constexpr std::int64_t outOfRange = std::numeric_limits<std::int64_t>::min();
    constexpr long double twoTo63 = 9223372036854775808.0L;
    // The range is checked before any conversion; NaN fails the comparison.
    if (!(value >= -twoTo63 && value < twoTo63)) {
        return outOfRange;
    }
    // Truncation of a value inside the range is defined, and the difference of
    // a value and its truncation is exact: it is the value's fraction bits.
    const std::int64_t truncated = static_cast<std::int64_t>(value);
    const long double fraction = value - static_cast<long double>(truncated);
    const bool odd = (truncated & 1) != 0;
    if (fraction > 0.5L || (fraction == 0.5L && odd)) {
        // Only 2^63 - 0.5 rounds up out of the range.
        if (truncated == std::numeric_limits<std::int64_t>::max()) {
            return outOfRange;
        }
        return truncated + 1;
    }
    if (fraction < -0.5L || (fraction == -0.5L && odd)) {
        return truncated - 1;
    }
    return truncated;
}

// Fuzz target: the number texts. The first input byte picks the operation,
// the rest is its argument:
//   'P' + text     parseNumber against a reference written straight from the
//                  parsing rules (radix forms and error 6 included), and
//                  unchanged by removing blanks or appending a comma;
//   'D' + bytes    a plain decimal text built from the bytes, digits with an
//                  optional fraction and exponent and blanks anywhere, must
//                  parse to what strtold makes of it without the blanks;
//   'I' + 4 bytes  integerText: sign position, no leading zeros, and strtol
//                  gives the value back;
//   'S' + 4 bytes  singleText against a reference of its notation rules, at
//                  most 13 bytes, and strtod gives the value back to within
//                  half a unit of the seventh significant digit;
//   'R' + 10, 8 or 4 bytes  roundToInteger of an extended, double or single
//                  value against nearbyintl.
// Any other first byte runs the text through 'P'.
#include "fuzz/support/check.h"
#include "fuzz/support/quiet_dialog.h"
#include "window/errors/runtime_error.h"
#include "window/text/number_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using fuzzcheck::fail;
using fuzzcheck::printable;

std::string show(long double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.21Lg", value);
    return buffer;
}

bool sameValue(long double a, long double b) {
    return (a == b && std::signbit(a) == std::signbit(b)) || (std::isnan(a) && std::isnan(b));
}

// ---- parseNumber ----------------------------------------------------------

long double referenceRadix(const std::string& rest, int& error) {
    if (rest.size() < 2) {
        return 0;
    }
    int bits = 0;
    if (rest[0] == 'H' || rest[0] == 'h') {
        bits = 4;
    } else if (rest[0] == 'O' || rest[0] == 'o') {
        bits = 3;
    } else {
        return 0;
    }
    std::uint64_t value = 0;
    int counted = 0;
    int first = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (bits == 4 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (bits == 4 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        if (digit < 0 || (bits == 3 && digit > 7)) {
            break;
        }
        if (counted == 0 && digit == 0) {
            continue;
        }
        if (counted == 0) {
            first = digit;
        }
        ++counted;
        if ((bits == 4 && counted == 17) ||
            (bits == 3 && (counted == 23 || (counted == 22 && first != 1)))) {
            error = 6;
            return 0;
        }
        value = (value << bits) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<long double>(static_cast<std::int64_t>(value));
}

// The parsing rules, step by step. An integer beyond the 64-bit range takes
// the decimal-text route, as the program does.
long double referenceParse(const std::string& text, int& error) {
    int state = 0;
    bool negative = false;
    bool exponentNegative = false;
    std::string digits;
    std::int64_t integerDigits = 0;
    unsigned __int128 integerValue = 0;
    std::int64_t exponent = 0;
    int exponentDigits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c == '&') {
            if (state == 0) {
                return referenceRadix(text.substr(i + 1), error);
            }
            break;
        }
        if (c == '-' || c == '+') {
            if (state == 0) {
                negative = c == '-';
                state = 1;
            } else if (state == 3) {
                exponentNegative = c == '-';
                state = 4;
            } else {
                break;
            }
            continue;
        }
        if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            if (state <= 1) {
                state = 1;
                if (digit != 0 || !digits.empty()) {
                    digits.push_back(c);
                    ++integerDigits;
                    if (integerValue <= std::numeric_limits<std::uint64_t>::max()) {
                        integerValue = integerValue * 10 + static_cast<unsigned>(digit);
                    }
                }
            } else if (state == 2) {
                if (digit == 0 && digits.empty()) {
                    --integerDigits;
                } else {
                    digits.push_back(c);
                }
            } else {
                state = 4;
                if (digit != 0 || exponentDigits > 0) {
                    if (exponentDigits == 18) {
                        break;
                    }
                    exponent = exponent * 10 + digit;
                    ++exponentDigits;
                }
            }
            continue;
        }
        if (c == '.' && state <= 1) {
            state = 2;
            continue;
        }
        if ((c == 'E' || c == 'D' || c == 'e' || c == 'd') && state <= 2) {
            state = 3;
            continue;
        }
        break;
    }
    if (digits.empty()) {
        return 0;
    }
    const bool fitsInteger =
        integerValue <= static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    if (exponent == 0 && static_cast<std::int64_t>(digits.size()) == integerDigits && fitsInteger) {
        const auto magnitude = static_cast<long double>(static_cast<std::int64_t>(integerValue));
        return negative ? -magnitude : magnitude;
    }
    std::string decimal = negative ? "-" : "";
    decimal.push_back(digits[0]);
    if (digits.size() > 1) {
        decimal += "." + digits.substr(1);
    }
    decimal += "E" + std::to_string((exponentNegative ? -exponent : exponent) + integerDigits - 1);
    return std::strtold(decimal.c_str(), nullptr);
}

void checkParse(const std::string& text) {
    HostFlags flags;
    fuzzcheck::QuietDialog dialog;
    ErrorState errors(flags, dialog);
    const long double parsed = parseNumber(errors, TextValue(std::string_view(text)));
    const int raised = errors.pendingError.load();
    int expectedError = 0;
    const long double expected = referenceParse(text, expectedError);
    FUZZ_REQUIRE(sameValue(parsed, expected) && raised == expectedError,
                 "parseNumber of \"" + printable(text) + "\" is " + show(parsed) + " (error " +
                     std::to_string(raised) + "), expected " + show(expected) + " (error " +
                     std::to_string(expectedError) + ")");

    // A comma stops every scan, so appending one changes nothing.
    errors.pendingError.store(0);
    const long double withComma = parseNumber(errors, TextValue(std::string_view(text + ",")));
    FUZZ_REQUIRE(sameValue(withComma, parsed) && errors.pendingError.load() == raised,
                 "a trailing comma changed the parse of \"" + printable(text) + "\"");

    // Blanks are skipped wherever they stand, except inside a radix form.
    std::string solid;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            solid.push_back(c);
        }
    }
    if (solid.empty() || solid[0] != '&') {
        errors.pendingError.store(0);
        const long double unblanked = parseNumber(errors, TextValue(std::string_view(solid)));
        FUZZ_REQUIRE(sameValue(unblanked, parsed),
                     "removing the blanks changed the parse of \"" + printable(text) + "\"");
    }
}

// A plain decimal text: 1-30 digits, maybe a point and 1-30 digits, maybe an
// exponent letter, a sign and 1-3 digits, and blanks anywhere after the
// first digit. strtold of it without the blanks is the expected value.
void checkDecimal(FuzzedDataProvider& input) {
    const auto digitsOf = [&](int low, int high) {
        std::string run;
        const int count = input.ConsumeIntegralInRange(low, high);
        for (int i = 0; i < count; ++i) {
            run.push_back(static_cast<char>('0' + input.ConsumeIntegralInRange(0, 9)));
        }
        return run;
    };
    std::string plain = input.ConsumeBool() ? "-" : "";
    plain += digitsOf(1, 30);
    if (input.ConsumeBool()) {
        plain += "." + digitsOf(1, 30);
    }
    std::string shown = plain;
    if (input.ConsumeBool()) {
        const char letter = input.PickValueInArray({'E', 'e', 'D', 'd'});
        const char* sign = input.PickValueInArray({"", "+", "-"});
        const std::string exponent = digitsOf(1, 3);
        plain += std::string("E") + sign + exponent;
        shown += std::string(1, letter) + sign + exponent;
    }
    std::string blanked;
    for (const char c : shown) {
        blanked.push_back(c);
        // Mostly none; up to three. An exhausted input gives none.
        for (int blanks = input.ConsumeIntegralInRange(0, 15) - 12; blanks > 0; --blanks) {
            blanked.push_back(input.ConsumeBool() ? ' ' : '\t');
        }
    }
    HostFlags flags;
    fuzzcheck::QuietDialog dialog;
    ErrorState errors(flags, dialog);
    const long double parsed = parseNumber(errors, TextValue(std::string_view(blanked)));
    long double expected = std::strtold(plain.c_str(), nullptr);
    if (expected == 0) {
        expected = 0; // a text of zeros gives plus zero, whatever its sign
    }
    FUZZ_REQUIRE(sameValue(parsed, expected) && errors.pendingError.load() == 0,
                 "parseNumber of \"" + printable(blanked) + "\" is " + show(parsed) +
                     ", strtold of \"" + plain + "\" is " + show(expected));
}

// ---- integerText ------------------------------------------------------------

void checkInteger(std::int32_t value) {
    const std::string text = integerText(value).bytes();
    const std::string what = "integerText of " + std::to_string(value) + " is \"" + text + "\"";
    FUZZ_REQUIRE(text.size() >= 2 && text.size() <= 11, what + ": wrong length");
    FUZZ_REQUIRE(text[0] == (value < 0 ? '-' : ' '), what + ": wrong sign position");
    FUZZ_REQUIRE(text[1] != '0' || text.size() == 2, what + ": leading zero");
    for (std::size_t i = 1; i < text.size(); ++i) {
        FUZZ_REQUIRE(text[i] >= '0' && text[i] <= '9', what + ": not a digit");
    }
    errno = 0;
    char* end = nullptr;
    const long back = std::strtol(text.c_str(), &end, 10);
    FUZZ_REQUIRE(errno == 0 && *end == '\0' && back == value,
                 what + ": strtol does not give it back");
}

// ---- singleText -------------------------------------------------------------

// The exact decimal digits of a float (at most 112 of them), the first not
// 0, and the power of ten of the first.
void exactDigits(double positive, std::string& digits, int& exponent) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.120e", positive);
    digits = std::string(1, buffer[0]) + std::string(buffer + 2, 120);
    exponent = std::atoi(buffer + 123);
}

// digits rounded to keep digits, halves away from zero; a carry out of the
// first digit gives one digit more.
std::string roundAway(const std::string& digits, int keep) {
    std::string kept = keep > 0 ? digits.substr(0, static_cast<std::size_t>(keep)) : "";
    if (keep < 0 || digits[static_cast<std::size_t>(keep)] < '5') {
        return keep < 0 ? "" : kept;
    }
    for (int i = keep - 1; i >= 0; --i) {
        if (kept[static_cast<std::size_t>(i)] != '9') {
            ++kept[static_cast<std::size_t>(i)];
            return kept;
        }
        kept[static_cast<std::size_t>(i)] = '0';
    }
    return "1" + kept;
}

std::string referenceSingle(float x) {
    if (x == 0) {
        return " 0";
    }
    const char sign = x < 0 ? '-' : ' ';
    std::string exact;
    int exactExponent = 0;
    exactDigits(std::fabs(static_cast<double>(x)), exact, exactExponent);

    // Scientific form with seven significant digits.
    std::string seven = roundAway(exact, 7);
    int e = exactExponent;
    if (seven.size() == 8) {
        seven.pop_back();
        ++e;
    }
    int d = 7;
    while (d > 0 && seven[static_cast<std::size_t>(d - 1)] == '0') {
        --d;
    }
    if (e <= 6 && e - d >= -8) {
        const int f = std::max(d - e - 1, 0);
        // x with f decimals: the digits down to 10 to the power -f.
        std::string units = roundAway(exact, exactExponent + 1 + f);
        if (static_cast<int>(units.size()) <= f) {
            units.insert(0, static_cast<std::size_t>(f + 1) - units.size(), '0');
        }
        const std::size_t whole = units.size() - static_cast<std::size_t>(f);
        std::string text = std::string(1, sign) + units.substr(0, whole);
        if (f > 0) {
            text += "." + units.substr(whole);
        }
        if (text[1] == '0') {
            text.erase(1, 1);
        }
        return text;
    }
    std::string text(1, sign);
    text.push_back(seven[0]);
    if (d > 1) {
        text += "." + seven.substr(1, static_cast<std::size_t>(d - 1));
    }
    const int magnitude = std::abs(e);
    text += std::string("E") + (e < 0 ? '-' : '+') + static_cast<char>('0' + magnitude / 10 % 10) +
            static_cast<char>('0' + magnitude % 10);
    return text;
}

void checkSingle(float x) {
    const std::string text = singleText(x).bytes();
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.9g", static_cast<double>(x));
    const std::string what = std::string("singleText of ") + shown + " is \"" + text + "\"";
    FUZZ_REQUIRE(text.size() >= 2 && text.size() <= 13, what + ": wrong length");
    if (!std::isfinite(x)) {
        return;
    }
    const std::string expected = referenceSingle(x);
    FUZZ_REQUIRE(text == expected, what + ", expected \"" + expected + "\"");
    // Seven significant digits at most, so the value comes back to within
    // half a unit of the seventh.
    const double back = std::strtod(text.c_str(), nullptr);
    const double value = x;
    if (value != 0) {
        const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 6);
        FUZZ_REQUIRE(std::fabs(back - value) <= unit * 0.5000001 ||
                         std::fabs(back - value) <= std::fabs(value) * 5.000001e-7,
                     what + ": reads back as " + std::to_string(back));
    } else {
        FUZZ_REQUIRE(back == 0, what + ": zero reads back as non-zero");
    }
}

// ---- roundToInteger ---------------------------------------------------------

void checkRound(long double x, const std::string& kind) {
    constexpr long double twoTo63 = 9223372036854775808.0L;
    constexpr std::int64_t outOfRange = std::numeric_limits<std::int64_t>::min();
    std::int64_t expected = outOfRange;
    if (x >= -twoTo63 && x < twoTo63) {
        const long double nearest = std::nearbyintl(x);
        if (nearest < twoTo63) {
            expected = static_cast<std::int64_t>(nearest);
        }
    }
    const std::int64_t rounded = roundToInteger(x);
    FUZZ_REQUIRE(rounded == expected, "roundToInteger of " + kind + " " + show(x) + " is " +
                                          std::to_string(rounded) + ", expected " +
                                          std::to_string(expected));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    FUZZ_REQUIRE(std::fegetround() == FE_TONEAREST, "the rounding mode was changed");
    const std::string rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    switch (bytes[0]) {
    case 'D': {
        FuzzedDataProvider input(bytes + 1, size - 1);
        checkDecimal(input);
        break;
    }
    case 'I': {
        std::int32_t value = 0;
        std::memcpy(&value, rest.data(), std::min<std::size_t>(rest.size(), sizeof value));
        checkInteger(value);
        break;
    }
    case 'S': {
        float value = 0;
        std::memcpy(&value, rest.data(), std::min<std::size_t>(rest.size(), sizeof value));
        checkSingle(value);
        break;
    }
    case 'R': {
        if (rest.size() >= 10) {
            long double value = 0;
            std::memcpy(&value, rest.data(), 10);
            checkRound(value, "extended");
        } else if (rest.size() >= 8) {
            double value = 0;
            std::memcpy(&value, rest.data(), sizeof value);
            checkRound(value, "double");
        } else {
            float value = 0;
            std::memcpy(&value, rest.data(), std::min<std::size_t>(rest.size(), sizeof value));
            checkRound(value, "single");
        }
        break;
    }
    case 'P':
        checkParse(rest);
        break;
    default:
        checkParse(std::string(reinterpret_cast<const char*>(bytes), size));
        break;
    }
    return 0;
}

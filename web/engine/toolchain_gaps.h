// Included before every source of the WebAssembly build: what this
// toolchain's C++ library does not have yet, so that the engine's sources
// build unchanged: std::bit_cast, and floating-point std::to_chars and
// std::from_chars over {fmt}'s shortest digits and fast_float's parser.
// Each gives what the standard says the missing one gives: the shortest
// text that reads back to the same bits (fixed when not longer than
// scientific), and the nearest value, with result_out_of_range for a
// magnitude beyond the type's range either way.
#pragma once

#ifdef __cplusplus
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>
#include <version>

#define FMT_HEADER_ONLY 1
#include <fast_float/fast_float.h>
#include <fmt/format.h>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
} // namespace std
#endif

namespace plyswap_toolchain_gaps {

// The shortest round-trip text of a finite or infinite value, as
// std::to_chars(first, last, value) writes it.
template <typename F> std::to_chars_result shortestText(char* first, char* last, F value) {
    char text[64];
    char* at = text;
    if (std::signbit(value)) {
        *at++ = '-';
        value = -value;
    }
    if (std::isinf(value)) {
        std::memcpy(at, "inf", 3);
        at += 3;
    } else if (std::isnan(value)) {
        std::memcpy(at, "nan", 3);
        at += 3;
    } else if (value == 0) {
        *at++ = '0';
    } else {
        const auto decimal = fmt::detail::dragonbox::to_decimal(value);
        char digits[24];
        const int count = static_cast<int>(
            std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr - digits);
        const int exponent = decimal.exponent; // value = digits * 10^exponent
        const int scientificExponent = exponent + count - 1;
        // Scientific: d[.ddd]e+XX, two exponent digits at least.
        char scientific[40];
        char* s = scientific;
        *s++ = digits[0];
        if (count > 1) {
            *s++ = '.';
            std::memcpy(s, digits + 1, static_cast<std::size_t>(count - 1));
            s += count - 1;
        }
        *s++ = 'e';
        *s++ = scientificExponent < 0 ? '-' : '+';
        const int magnitude = scientificExponent < 0 ? -scientificExponent : scientificExponent;
        if (magnitude < 10) {
            *s++ = '0';
        }
        s = std::to_chars(s, scientific + sizeof scientific, magnitude).ptr;
        const int scientificLength = static_cast<int>(s - scientific);
        // Fixed: the digits with zeros after them (the whole number exactly), a point among them,
        // or "0." and zeros before them.
        int fixedLength = 0;
        if (exponent >= 0) {
            fixedLength = count + exponent;
        } else if (scientificExponent >= 0) {
            fixedLength = count + 1;
        } else {
            fixedLength = 2 + (-scientificExponent - 1) + count;
        }
        if (fixedLength <= scientificLength) {
            if (exponent >= 0) {
                // A whole number is written exactly, not as its shortest
                // digits and zeros.
                at = fmt::format_to(at, "{:.0f}", static_cast<double>(value));
                fixedLength = 0;
            } else if (scientificExponent >= 0) {
                const int whole = scientificExponent + 1;
                std::memcpy(at, digits, static_cast<std::size_t>(whole));
                at[whole] = '.';
                std::memcpy(at + whole + 1, digits + whole,
                            static_cast<std::size_t>(count - whole));
            } else {
                const int zeros = -scientificExponent - 1;
                std::memcpy(at, "0.", 2);
                std::memset(at + 2, '0', static_cast<std::size_t>(zeros));
                std::memcpy(at + 2 + zeros, digits, static_cast<std::size_t>(count));
            }
            at += fixedLength;
        } else {
            std::memcpy(at, scientific, static_cast<std::size_t>(scientificLength));
            at += scientificLength;
        }
    }
    const std::size_t length = static_cast<std::size_t>(at - text);
    if (static_cast<std::size_t>(last - first) < length) {
        return {last, std::errc::value_too_large};
    }
    std::memcpy(first, text, length);
    return {first + length, std::errc()};
}

// Whether the digits of a decimal number's significand hold any but zero.
inline bool nonzeroSignificand(const char* first, const char* last) {
    for (; first != last && *first != 'e' && *first != 'E'; ++first) {
        if (*first >= '1' && *first <= '9') {
            return true;
        }
    }
    return false;
}

template <typename F>
std::from_chars_result parseText(const char* first, const char* last, F& value,
                                 std::chars_format format) {
    F parsed{};
    fast_float::chars_format how = fast_float::chars_format::general;
    if (format == std::chars_format::fixed) {
        how = fast_float::chars_format::fixed;
    } else if (format == std::chars_format::scientific) {
        how = fast_float::chars_format::scientific;
    }
    const auto result = fast_float::from_chars(first, last, parsed, how);
    if (result.ec != std::errc()) {
        return {result.ptr, result.ec};
    }
    // This fast_float gives infinity or zero for a magnitude beyond the range;
    // the standard leaves value as it was and says result_out_of_range.
    const bool spelledInfinite =
        std::isinf(parsed) && nonzeroSignificand(first, result.ptr) &&
        std::find_if(first, result.ptr, [](char c) { return c == 'i' || c == 'I'; }) == result.ptr;
    const bool underflow = parsed == 0 && nonzeroSignificand(first, result.ptr);
    if (spelledInfinite || underflow) {
        return {result.ptr, std::errc::result_out_of_range};
    }
    value = parsed;
    return {result.ptr, std::errc()};
}

} // namespace plyswap_toolchain_gaps

#ifdef __EMSCRIPTEN__
namespace std {
inline to_chars_result to_chars(char* first, char* last, float value) {
    return plyswap_toolchain_gaps::shortestText(first, last, value);
}
inline to_chars_result to_chars(char* first, char* last, double value) {
    return plyswap_toolchain_gaps::shortestText(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format format = chars_format::general) {
    return plyswap_toolchain_gaps::parseText(first, last, value, format);
}
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format format = chars_format::general) {
    return plyswap_toolchain_gaps::parseText(first, last, value, format);
}
} // namespace std
#endif
#endif

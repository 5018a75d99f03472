// Floats and doubles are read by fast_float and written by
// shortest_float_text ({fmt}'s Dragonbox): both exact, locale-free, faster
// than the standard library's text conversions, and available on every
// toolchain the engine is built with (the browser's C++ library has no
// floating-point to_chars or from_chars). Integers use the standard ones.

#include "engine/stream/ascii/ascii_values.h"

#include "engine/stream/ascii/shortest_float_text.h"

#include <fast_float/fast_float.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

struct TypeFacts {
    const char* name;
    std::int64_t lowest;   // integer types only
    std::uint64_t highest; // integer types only
};

// Indexed by PlyType.
constexpr TypeFacts typeFacts[] = {
    {"char", -128, 127},
    {"uchar", 0, 255},
    {"short", -32768, 32767},
    {"ushort", 0, 65535},
    {"int", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {"uint", 0, std::numeric_limits<std::uint32_t>::max()},
    {"float", 0, 0},
    {"double", 0, 0},
};

const TypeFacts& factsOf(PlyType type) {
    return typeFacts[static_cast<std::size_t>(type)];
}

template <typename U> U loadBits(const std::uint8_t* bytes, bool swapped) {
    U bits;
    std::memcpy(&bits, bytes, sizeof bits);
    if constexpr (sizeof(U) == 2) {
        return swapped ? __builtin_bswap16(bits) : bits;
    } else if constexpr (sizeof(U) == 4) {
        return swapped ? __builtin_bswap32(bits) : bits;
    } else if constexpr (sizeof(U) == 8) {
        return swapped ? __builtin_bswap64(bits) : bits;
    } else {
        return bits;
    }
}

template <typename U> void storeBits(std::uint8_t* out, U bits, bool swapped) {
    if constexpr (sizeof(U) == 2) {
        bits = swapped ? __builtin_bswap16(bits) : bits;
    } else if constexpr (sizeof(U) == 4) {
        bits = swapped ? __builtin_bswap32(bits) : bits;
    } else if constexpr (sizeof(U) == 8) {
        bits = swapped ? __builtin_bswap64(bits) : bits;
    }
    std::memcpy(out, &bits, sizeof bits);
}

// An integer already known to fit its type, in the type's size and order.
void storeInteger(std::uint8_t* out, std::int64_t value, PlyType type, bool swapped) {
    switch (asciiTypeBytes(type)) {
    case 1:
        out[0] = static_cast<std::uint8_t>(value);
        break;
    case 2:
        storeBits(out, static_cast<std::uint16_t>(value), swapped);
        break;
    default:
        storeBits(out, static_cast<std::uint32_t>(value), swapped);
        break;
    }
}

template <typename T> char* writeInteger(char* out, T value) {
    return std::to_chars(out, out + maxAsciiValueText, value).ptr;
}

// Whether the text of a number begins with a digit or a point (after its
// sign), rather than a word (inf, infinity, nan).
bool spelledInDigits(const char* text, const char* end) {
    text += text != end && *text == '-';
    return text != end && (*text == '.' || static_cast<unsigned>(*text - '0') <= 9);
}

template <typename F, typename U>
ParsedValue parseFloat(std::string_view text, bool swapped, std::uint8_t* out) {
    F value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = fast_float::from_chars(text.data(), end, value);
    if (ptr != end || ec != std::errc()) {
        return {AsciiParse::notNumber};
    }
    // The value is rounded correctly to the type: a magnitude below its
    // smallest gives a zero of the same sign, one above its largest gives
    // infinity, which is an error unless the text says "inf".
    if (std::isinf(value) && spelledInDigits(text.data(), end)) {
        return {AsciiParse::outOfRange};
    }
    storeBits(out, std::bit_cast<U>(value), swapped);
    return {};
}

ParsedValue parseInteger(std::string_view text, PlyType type, bool swapped, std::uint8_t* out) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
    if (ptr != end || ec == std::errc::invalid_argument) {
        // A number all the same, with a point or an exponent?
        double ignored;
        const char* textEnd = text.data() + text.size();
        const auto asFloat =
            fast_float::from_chars(text.data() + (text.front() == '+' ? 1 : 0), textEnd, ignored);
        const bool isNumber = asFloat.ptr == textEnd && !digits.empty() && digits.front() != '-' &&
                              digits.front() != '+' && asFloat.ec == std::errc();
        return {isNumber ? AsciiParse::notInteger : AsciiParse::notNumber};
    }
    const TypeFacts& facts = factsOf(type);
    if (ec == std::errc::result_out_of_range || (!negative && magnitude > facts.highest) ||
        (negative && magnitude > static_cast<std::uint64_t>(-(facts.lowest + 1)) + 1)) {
        return {AsciiParse::outOfRange};
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    storeInteger(out, value, type, swapped);
    return {AsciiParse::ok, value};
}

} // namespace

const char* readAsciiNumber(const char* text, const char* end, PlyType type, bool swapped,
                            std::uint8_t* out, std::int64_t& integer) {
    if (type == PlyType::float32) {
        float value;
        const auto [ptr, ec] = fast_float::from_chars(text, end, value);
        if (ec != std::errc() || (std::isinf(value) && spelledInDigits(text, end))) {
            return nullptr;
        }
        storeBits(out, std::bit_cast<std::uint32_t>(value), swapped);
        return ptr;
    }
    if (type == PlyType::float64) {
        double value;
        const auto [ptr, ec] = fast_float::from_chars(text, end, value);
        if (ec != std::errc() || (std::isinf(value) && spelledInDigits(text, end))) {
            return nullptr;
        }
        storeBits(out, std::bit_cast<std::uint64_t>(value), swapped);
        return ptr;
    }
    const char* at = text;
    const bool negative = at != end && *at == '-';
    at += negative;
    // Ten digits hold every value of the 32-bit types and cannot overflow 64 bits.
    const char* const digitsEnd = end - at > 11 ? at + 11 : end;
    std::int64_t magnitude = 0;
    const char* const first = at;
    for (; at != digitsEnd; ++at) {
        const unsigned digit = static_cast<unsigned>(*at) - '0';
        if (digit > 9) {
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (at == first || at - first > 10) {
        return nullptr;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    const TypeFacts& facts = factsOf(type);
    if (value < facts.lowest || value > static_cast<std::int64_t>(facts.highest)) {
        return nullptr;
    }
    storeInteger(out, value, type, swapped);
    integer = value;
    return at;
}

const char* plyTypeText(PlyType type) {
    return factsOf(type).name;
}

char* writeAsciiValue(char* out, const std::uint8_t* bytes, PlyType type, bool swapped) {
    switch (type) {
    case PlyType::int8:
        return writeInteger(out, static_cast<std::int8_t>(bytes[0]));
    case PlyType::uint8:
        return writeInteger(out, bytes[0]);
    case PlyType::int16:
        return writeInteger(out,
                            static_cast<std::int16_t>(loadBits<std::uint16_t>(bytes, swapped)));
    case PlyType::uint16:
        return writeInteger(out, loadBits<std::uint16_t>(bytes, swapped));
    case PlyType::int32:
        return writeInteger(out,
                            static_cast<std::int32_t>(loadBits<std::uint32_t>(bytes, swapped)));
    case PlyType::uint32:
        return writeInteger(out, loadBits<std::uint32_t>(bytes, swapped));
    case PlyType::float32:
        return writeShortestFloat(out,
                                  std::bit_cast<float>(loadBits<std::uint32_t>(bytes, swapped)));
    case PlyType::float64:
        return writeShortestDouble(out,
                                   std::bit_cast<double>(loadBits<std::uint64_t>(bytes, swapped)));
    }
    return out;
}

std::int64_t readIntegerValue(const std::uint8_t* bytes, PlyType type, bool swapped) {
    switch (type) {
    case PlyType::int8:
        return static_cast<std::int8_t>(bytes[0]);
    case PlyType::uint8:
        return bytes[0];
    case PlyType::int16:
        return static_cast<std::int16_t>(loadBits<std::uint16_t>(bytes, swapped));
    case PlyType::uint16:
        return loadBits<std::uint16_t>(bytes, swapped);
    case PlyType::int32:
        return static_cast<std::int32_t>(loadBits<std::uint32_t>(bytes, swapped));
    case PlyType::uint32:
        return loadBits<std::uint32_t>(bytes, swapped);
    default:
        return 0;
    }
}

ParsedValue parseAsciiValue(std::string_view token, PlyType type, bool swapped, std::uint8_t* out) {
    if (token.empty()) {
        return {AsciiParse::notNumber};
    }
    if (type == PlyType::float32 || type == PlyType::float64) {
        // The parser takes no '+'; one is allowed before a digit, a point or
        // a word (inf, nan), never before another sign.
        if (token.front() == '+') {
            token.remove_prefix(1);
            if (token.empty() || token.front() == '-' || token.front() == '+') {
                return {AsciiParse::notNumber};
            }
        }
        return type == PlyType::float32 ? parseFloat<float, std::uint32_t>(token, swapped, out)
                                        : parseFloat<double, std::uint64_t>(token, swapped, out);
    }
    return parseInteger(token, type, swapped, out);
}

// One value of a PLY body as ASCII text and back, without locale: integers in
// decimal, float and double as the shortest text that reads back to the same
// bits (shortest_float_text.h tells the layout and its one exception). Binary values are raw bytes
// in a stated byte order. Pure functions, safe on any thread.
#pragma once

#include "engine/ply/ply_layout.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Room writeAsciiValue needs: its longest text, "-2.2250738585072014e-308",
// is 24 bytes.
constexpr std::size_t maxAsciiValueText = 32;

// Bytes a value of the type takes, without a call: the codecs ask per value.
inline std::size_t asciiTypeBytes(PlyType type) {
    constexpr std::uint8_t bytes[] = {1, 1, 2, 2, 4, 4, 4, 8};
    return bytes[static_cast<std::size_t>(type)];
}

// The type's old name, as messages give it ("uchar", "float").
const char* plyTypeText(PlyType type);

// Writes the value held in bytes (swapped: in the other order than this
// machine's) as text at out and returns the end of the text. NaN is "nan",
// whatever its sign and payload; -0 is "-0"; infinities "inf" and "-inf".
char* writeAsciiValue(char* out, const std::uint8_t* bytes, PlyType type, bool swapped);

// The value of an integer type held in bytes, as a signed 64-bit number.
std::int64_t readIntegerValue(const std::uint8_t* bytes, PlyType type, bool swapped);

enum class AsciiParse : std::uint8_t { ok, notNumber, notInteger, outOfRange };

struct ParsedValue {
    AsciiParse result = AsciiParse::ok;
    std::int64_t integer = 0; // integer types only: the value read
};

// Reads one whole token as a value of the type and writes its bytes at out
// (swapped: in the other order than this machine's). A leading '+' is
// accepted; integers must fit their type; a float or double is rounded
// correctly to its type, a magnitude too small for it reads as a zero of the
// same sign and one too large is out of range. Nothing is written unless ok.
ParsedValue parseAsciiValue(std::string_view token, PlyType type, bool swapped, std::uint8_t* out);

// The number at the start of text, for the tokens files are made of (plain
// decimal integers, float and double text in the C library's grammar, in
// range): its bytes written at out and the end of its text returned. nullptr for
// anything else, which parseAsciiValue then reads or explains. Whether the
// number is the whole token is the caller's to check.
const char* readAsciiNumber(const char* text, const char* end, PlyType type, bool swapped,
                            std::uint8_t* out, std::int64_t& integer);

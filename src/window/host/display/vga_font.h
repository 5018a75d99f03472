// The 256 glyphs of the VGA 8x16 text font for code page 437, one per byte
// value, compiled into the program. Text bytes are drawn with these glyphs as
// they stand. Read-only data: any thread may read it.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int glyphWidth = 8;
inline constexpr int glyphHeight = 16;

// vgaFont[b][r] is pixel row r (0 at the top) of the glyph for byte b; bit 7
// is the leftmost pixel, bit 0 the rightmost. Bytes 0, 32 and 255 are blank.
extern const std::array<std::array<std::uint8_t, glyphHeight>, 256> vgaFont;

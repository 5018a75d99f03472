// The 16 colours of the PC text display, as the picture stores them:
// 0xAARRGGBB, always fully opaque. Constant data: any thread may read it.
#pragma once

#include <array>
#include <cstdint>

// Indexed by the colour number of an attribute nibble: 0-7 the dark colours,
// 8-15 their bright counterparts (6 is brown, not dark yellow).
inline constexpr std::array<std::uint32_t, 16> TextPalette = {
    0xFF000000,  //  0 black
    0xFF0000AA,  //  1 blue
    0xFF00AA00,  //  2 green
    0xFF00AAAA,  //  3 cyan
    0xFFAA0000,  //  4 red
    0xFFAA00AA,  //  5 magenta
    0xFFAA5500,  //  6 brown
    0xFFAAAAAA,  //  7 light grey
    0xFF555555,  //  8 dark grey
    0xFF5555FF,  //  9 bright blue
    0xFF55FF55,  // 10 bright green
    0xFF55FFFF,  // 11 bright cyan
    0xFFFF5555,  // 12 bright red
    0xFFFF55FF,  // 13 bright magenta
    0xFFFFFF55,  // 14 yellow
    0xFFFFFFFF,  // 15 white
};

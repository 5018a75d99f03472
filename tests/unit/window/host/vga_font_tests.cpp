/*
 * Checks the font table, indexed by byte value, in three ways: sample glyphs row by row, which
 * bytes are blank, and whether printable characters can be told apart. A glyph is an array of
 * glyphHeight bytes, so whole glyphs compare with == and can be kept in a set.
 */
#include "window/host/display/vga_font.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace {

using Glyph = std::array<std::uint8_t, glyphHeight>;

TEST(VgaFont, GlyphsMatchTheRomBitmaps) {
    struct Case {
        int byte;
        Glyph rows;
    };
    // Rows run from top to bottom, one byte each, with bit 0x80 as the leftmost pixel. An empty {}
    // fills the remaining rows with zeros, so it stands for a blank glyph.
    const Case cases[] = {
        {1, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0, 0, 0, 0}},
        {'A', {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
        {'g', {0, 0, 0, 0, 0, 0x76, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0}},
        {176, {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44,
               0x11, 0x44}},
        {201, {0, 0, 0, 0, 0, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
        {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF}},
        {0, {}},
        {32, {}},
        {255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(vgaFont[static_cast<std::size_t>(c.byte)], c.rows);
    }
}

TEST(VgaFont, OnlyTheThreeBlankBytesHaveEmptyGlyphs) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const Glyph& glyph = vgaFont[static_cast<std::size_t>(byte)];
        const bool blank = glyph == Glyph{};
        EXPECT_EQ(blank, byte == 0 || byte == 32 || byte == 255);
    }
}

// Pictures are read back into characters by comparing cells with glyphs,
// which needs every printable ASCII glyph to be unique.
TEST(VgaFont, PrintableAsciiGlyphsAreAllDifferent) {
    // insert reports false in second when an equal glyph is already there, so the trace names the
    // later byte of a clashing pair.
    std::set<Glyph> seen;
    for (int byte = 33; byte <= 126; ++byte) {
        SCOPED_TRACE(byte);
        EXPECT_TRUE(seen.insert(vgaFont[static_cast<std::size_t>(byte)]).second);
    }
}

}  // namespace

// The popup menu's font: misc-fixed 6x13 (public domain), with Chinese and
// Japanese from /efont/'s 12-pixel font (BSD-3-Clause), taken in when built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mossgrove::font {

// A cell; Chinese and Japanese glyphs take two.
inline constexpr int width = 6, height = 13, ascent = 11;

// Rows top to bottom; bit 7 is the leftmost of a row's 6 pixels.
using glyph = const uint8_t (&)[height];

// The glyph of c, or the replacement character's when the font lacks it.
glyph glyphOf(char32_t c);

// Whether the font has a glyph of its own for every character of the
// UTF-8 text.
bool covers(std::string_view text);

// How many cells the UTF-8 text takes.
int cells(std::string_view text);

// Draws UTF-8 text with its top left at x, y into a width x height buffer
// of 32-bit pixels, clipped to it and to maxX; gives the x after it.
int drawText(uint32_t* pixels, int bufWidth, int bufHeight, int x, int y, int maxX, std::string_view text,
             uint32_t colour);

// The generated tables: codes ascending. Narrow rows have bit 7 leftmost,
// wide ones (two cells) bit 15.
extern const size_t glyphCount;
extern const char32_t glyphCodes[];
extern const uint8_t glyphBits[][height];
extern const size_t wideCount;
extern const char32_t wideCodes[];
extern const uint16_t wideBits[][height];

}  // namespace mossgrove::font

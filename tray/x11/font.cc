// The popup menu's font: glyph lookup and drawing text into pixels.
#include "tray/x11/font.h"

#include <algorithm>

#include "common/text.h"

namespace mossgrove::font {

// Draws UTF-8 text as bitmap glyphs from two sorted code tables, one narrow and one wide, where
// the index found by binary search picks the row bits in a parallel table. Text is decoded rune by
// rune, and the wide table decides the advance both when cells measures and when drawText draws,
// so the two widths agree. A rune in neither table takes the narrow glyph of runeError, which the
// narrow table must therefore hold, since that second search is not checked.
glyph glyphOf(char32_t c) {
  const char32_t* end = glyphCodes + glyphCount;
  const char32_t* at = std::lower_bound(glyphCodes, end, c);
  if (at == end || *at != c) at = std::lower_bound(glyphCodes, end, runeError);
  return glyphBits[at - glyphCodes];
}

namespace {

// The wide glyph of c, if the font has one.
const uint16_t* wideOf(char32_t c) {
  const char32_t* end = wideCodes + wideCount;
  const char32_t* at = std::lower_bound(wideCodes, end, c);
  return at != end && *at == c ? wideBits[at - wideCodes] : nullptr;
}

}  // namespace

bool covers(std::string_view text) {
  const char32_t* end = glyphCodes + glyphCount;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    if (!std::binary_search(glyphCodes, end, d.rune) && !wideOf(d.rune)) return false;
  }
  return true;
}

int cells(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    n += wideOf(d.rune) ? 2 : 1;
  }
  return n;
}

int drawText(uint32_t* pixels, int bufWidth, int bufHeight, int x, int y, int maxX, std::string_view text,
             uint32_t colour) {
  maxX = std::min(maxX, bufWidth);
  for (size_t i = 0; i < text.size() && x < maxX;) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    // A row's bits, leftmost first at bit 15, whichever table it is from.
    const uint16_t* w = wideOf(d.rune);
    glyph g = glyphOf(d.rune);
    const int glyphWidth = w ? 2 * width : width;
    for (int row = 0; row < height; ++row) {
      const int py = y + row;
      if (py < 0 || py >= bufHeight) continue;
      const unsigned bits = w ? w[row] : static_cast<unsigned>(g[row]) << 8;
      for (int col = 0; col < glyphWidth; ++col) {
        const int px = x + col;
        // Clipping is per pixel, so a glyph that crosses an edge or maxX is drawn in part, yet x
        // still advances by its full width.
        if (px < 0 || px >= maxX || !(bits & (0x8000u >> col))) continue;
        pixels[static_cast<size_t>(py) * static_cast<size_t>(bufWidth) + static_cast<size_t>(px)] = colour;
      }
    }
    x += glyphWidth;
  }
  return x;
}

}  // namespace mossgrove::font

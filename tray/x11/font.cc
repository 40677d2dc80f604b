// The popup menu's font: glyph lookup and drawing text into pixels.
#include "tray/x11/font.h"

#include <algorithm>

#include "common/text.h"

namespace mossgrove::font {

glyph glyphOf(char32_t c) {
  const char32_t* end = glyphCodes + glyphCount;
  const char32_t* at = std::lower_bound(glyphCodes, end, c);
  if (at == end || *at != c) at = std::lower_bound(glyphCodes, end, runeError);
  return glyphBits[at - glyphCodes];
}

bool covers(std::string_view text) {
  const char32_t* end = glyphCodes + glyphCount;
  for (size_t i = 0; i < text.size();) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    if (!std::binary_search(glyphCodes, end, d.rune)) return false;
  }
  return true;
}

int drawText(uint32_t* pixels, int bufWidth, int bufHeight, int x, int y, int maxX, std::string_view text,
             uint32_t colour) {
  maxX = std::min(maxX, bufWidth);
  for (size_t i = 0; i < text.size() && x < maxX;) {
    const decodedRune d = decodeRune(text, i);
    i += d.size;
    glyph g = glyphOf(d.rune);
    for (int row = 0; row < height; ++row) {
      const int py = y + row;
      if (py < 0 || py >= bufHeight) continue;
      for (int col = 0; col < width; ++col) {
        const int px = x + col;
        if (px < 0 || px >= maxX || !(g[row] & (0x80 >> col))) continue;
        pixels[static_cast<size_t>(py) * static_cast<size_t>(bufWidth) + static_cast<size_t>(px)] = colour;
      }
    }
    x += width;
  }
  return x;
}

}  // namespace mossgrove::font

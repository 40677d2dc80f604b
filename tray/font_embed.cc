// Build tool: takes the glyphs the popup menu draws from a PCF bitmap font
// (misc-fixed 6x13, public domain) into a C++ source for tray/x11/font.h.
// Usage: font_embed IN.pcf.gz OUT.cc
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"

namespace {

// Latin in full, Greek, Cyrillic, punctuation, currency, and the
// replacement character drawn for everything else.
const char32_t ranges[][2] = {{0x20, 0x7E},     {0xA0, 0x24F},    {0x370, 0x3FF},   {0x400, 0x4FF},
                              {0x1E00, 0x1EFF}, {0x2010, 0x205E}, {0x20A0, 0x20BF}, {0x2122, 0x2122},
                              {0xFFFD, 0xFFFD}};
constexpr int width = 6, height = 13;

struct reader {
  const std::vector<uint8_t>& d;
  bool ok = true;
  uint32_t u32(size_t at, bool msb) {
    if (at + 4 > d.size()) return ok = false, 0;
    const auto b = [&](size_t i) { return uint32_t{d[at + i]}; };
    return msb ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
  }
  int16_t i16(size_t at, bool msb) {
    if (at + 2 > d.size()) return ok = false, 0;
    return static_cast<int16_t>(msb ? d[at] << 8 | d[at + 1] : d[at + 1] << 8 | d[at]);
  }
};

// A glyph whose data lies past the file's end: the font is damaged.
int damaged(const char* path, char32_t c) {
  std::fprintf(stderr, "font_embed: %s: damaged: the glyph of U+%04X lies past the end\n", path,
               static_cast<unsigned>(c));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using mossgrove::strf;
  if (argc != 3) {
    std::fprintf(stderr, "usage: font_embed IN.pcf.gz OUT.cc\n");
    return 2;
  }
  std::vector<uint8_t> d;
  if (gzFile f = gzopen(argv[1], "rb")) {
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) d.insert(d.end(), buf, buf + n);
    gzclose(f);
  }
  reader r{d};
  enum : uint32_t { metricsTable = 1 << 2, bitmapsTable = 1 << 3, encodingsTable = 1 << 5 };
  size_t metrics = 0, bitmaps = 0, encodings = 0;
  const uint32_t tables = r.u32(4, false);
  for (uint32_t i = 0; r.ok && d.size() >= 8 && r.u32(0, false) == 0x70636601 && i < tables; ++i) {
    const uint32_t type = r.u32(8 + i * 16, false), offset = r.u32(8 + i * 16 + 12, false);
    if (type == metricsTable) metrics = offset;
    if (type == bitmapsTable) bitmaps = offset;
    if (type == encodingsTable) encodings = offset;
  }
  if (!metrics || !bitmaps || !encodings) {
    std::fprintf(stderr, "font_embed: %s: not a PCF font with metrics, bitmaps and encodings\n", argv[1]);
    return 1;
  }
  const uint32_t mFormat = r.u32(metrics, false), bFormat = r.u32(bitmaps, false), eFormat = r.u32(encodings, false);
  const bool mMsb = mFormat & 4, bMsb = bFormat & 4, eMsb = eFormat & 4, bitMsb = bFormat & 8;
  const bool compressed = mFormat & 0x100;
  const size_t pad = size_t{1} << (bFormat & 3);
  const uint32_t glyphs = r.u32(bitmaps + 4, bMsb);
  const size_t bitmapData = bitmaps + 8 + size_t{glyphs} * 4 + 16;
  const int16_t minByte2 = r.i16(encodings + 4, eMsb), maxByte2 = r.i16(encodings + 6, eMsb);
  const int16_t minByte1 = r.i16(encodings + 8, eMsb), maxByte1 = r.i16(encodings + 10, eMsb);

  std::string codes, rows;
  size_t count = 0;
  for (const auto& range : ranges) {
    for (char32_t c = range[0]; c <= range[1]; ++c) {
      const int b1 = static_cast<int>(c >> 8), b2 = static_cast<int>(c & 0xFF);
      if (b1 < minByte1 || b1 > maxByte1 || b2 < minByte2 || b2 > maxByte2) continue;
      const size_t slot = static_cast<size_t>((b1 - minByte1) * (maxByte2 - minByte2 + 1) + (b2 - minByte2));
      const auto index = static_cast<uint16_t>(r.i16(encodings + 14 + slot * 2, eMsb));
      if (index == 0xFFFF || index >= glyphs) continue;
      int lsb, ascent, descent;
      if (compressed) {
        const size_t at = metrics + 6 + size_t{index} * 5;
        if (at + 5 > d.size()) return damaged(argv[1], c);
        lsb = d[at] - 0x80, ascent = d[at + 3] - 0x80, descent = d[at + 4] - 0x80;
      } else {
        const size_t at = metrics + 8 + size_t{index} * 12;
        lsb = r.i16(at, mMsb), ascent = r.i16(at + 6, mMsb), descent = r.i16(at + 8, mMsb);
      }
      // A fixed cell: 11 rows above the baseline, 2 below.
      uint8_t cell[height] = {};
      const size_t start = bitmapData + r.u32(bitmaps + 8 + size_t{index} * 4, bMsb);
      const int glyphRows = ascent + descent;
      for (int y = 0; y < glyphRows; ++y) {
        const int row = 11 - ascent + y;
        if (row < 0 || row >= height) continue;
        const size_t at = start + static_cast<size_t>(y) * pad;
        if (at >= d.size()) return damaged(argv[1], c);
        uint8_t byte = d[at];
        if (!bitMsb) byte = static_cast<uint8_t>((byte * 0x0202020202ULL & 0x010884422010ULL) % 1023);
        cell[row] = static_cast<uint8_t>(lsb >= 0 ? byte >> lsb : byte << -lsb);
      }
      codes += strf("%s0x%X,", count % 8 ? "" : "\n", static_cast<unsigned>(c));
      rows += "\n{";
      for (uint8_t b : cell) rows += strf("%u,", b);
      rows += "},";
      ++count;
    }
  }
  if (!r.ok || count == 0) {
    std::fprintf(stderr, "font_embed: %s: cannot read its glyphs\n", argv[1]);
    return 1;
  }
  const std::string out = strf(
      "// Generated by font_embed from misc-fixed 6x13 (public domain); do not edit.\n"
      "#include \"tray/x11/font.h\"\n\nnamespace mossgrove::font {\n\n"
      "const size_t glyphCount = %zu;\nconst char32_t glyphCodes[] = {%s\n};\n"
      "const uint8_t glyphBits[][%d] = {%s\n};\n\n}  // namespace mossgrove::font\n",
      count, codes.c_str(), height, rows.c_str());
  FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "font_embed: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// Build tool: takes the glyphs the popup menu draws from PCF bitmap fonts
// (misc-fixed 6x13, public domain; for Chinese and Japanese, the 12-pixel
// font of /efont/, BSD-3-Clause) into a C++ source for tray/x11/font.h.
// Usage: font_embed IN.pcf.gz [WIDE.pcf.gz] OUT.cc
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace {

// Latin in full, Greek, Cyrillic, punctuation, currency, and the
// replacement character drawn for everything else.
const char32_t ranges[][2] = {{0x20, 0x7E},     {0xA0, 0x24F},    {0x370, 0x3FF},   {0x400, 0x4FF},
                              {0x1E00, 0x1EFF}, {0x2010, 0x205E}, {0x20A0, 0x20BF}, {0x2122, 0x2122},
                              {0xFFFD, 0xFFFD}};
// What the wide font gives: CJK punctuation, kana, the unified ideographs
// and the full-width forms, each two cells wide.
const char32_t wideRanges[][2] = {{0x3000, 0x30FF}, {0x31F0, 0x31FF}, {0x4E00, 0x9FFF}, {0xFF00, 0xFFEF}};
constexpr int height = 13;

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

// The glyphs of ranges in the PCF font at path, as a table of codes and one
// of rows (wide: 16-bit rows for 12-pixel glyphs; else 8-bit rows for 6).
struct table {
  std::string codes, rows;
  size_t count = 0;
};
int readFont(const char* path, std::span<const char32_t[2]> wanted, bool wide, table& out) {
  using mossgrove::strf;
  std::vector<uint8_t> d;
  if (gzFile f = gzopen(path, "rb")) {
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
    std::fprintf(stderr, "font_embed: %s: not a PCF font with metrics, bitmaps and encodings\n", path);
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
  const size_t rowBytes = wide ? 2 : 1;
  if (pad < rowBytes) {
    std::fprintf(stderr, "font_embed: %s: rows padded to %zu bytes, narrower than a glyph\n", path, pad);
    return 1;
  }
  for (const auto& range : wanted) {
    for (char32_t c = range[0]; c <= range[1]; ++c) {
      const int b1 = static_cast<int>(c >> 8), b2 = static_cast<int>(c & 0xFF);
      if (b1 < minByte1 || b1 > maxByte1 || b2 < minByte2 || b2 > maxByte2) continue;
      const size_t slot = static_cast<size_t>((b1 - minByte1) * (maxByte2 - minByte2 + 1) + (b2 - minByte2));
      const auto index = static_cast<uint16_t>(r.i16(encodings + 14 + slot * 2, eMsb));
      if (index == 0xFFFF || index >= glyphs) continue;
      int lsb, ascent, descent;
      if (compressed) {
        const size_t at = metrics + 6 + size_t{index} * 5;
        if (at + 5 > d.size()) return damaged(path, c);
        lsb = d[at] - 0x80, ascent = d[at + 3] - 0x80, descent = d[at + 4] - 0x80;
      } else {
        const size_t at = metrics + 8 + size_t{index} * 12;
        lsb = r.i16(at, mMsb), ascent = r.i16(at + 6, mMsb), descent = r.i16(at + 8, mMsb);
      }
      // A fixed cell: 11 rows above the baseline, 2 below; rows left-aligned
      // in 16 bits (bit 15 leftmost), narrow ones in 8.
      uint16_t cell[height] = {};
      const size_t start = bitmapData + r.u32(bitmaps + 8 + size_t{index} * 4, bMsb);
      const int glyphRows = ascent + descent;
      for (int y = 0; y < glyphRows; ++y) {
        const int row = 11 - ascent + y;
        if (row < 0 || row >= height) continue;
        const size_t at = start + static_cast<size_t>(y) * pad;
        if (at + rowBytes > d.size()) return damaged(path, c);
        uint32_t bits = 0;
        for (size_t k = 0; k < rowBytes; ++k) {
          uint8_t byte = d[at + k];
          if (!bitMsb) byte = static_cast<uint8_t>((byte * 0x0202020202ULL & 0x010884422010ULL) % 1023);
          bits = bits << 8 | byte;
        }
        bits = lsb >= 0 ? bits >> lsb : bits << -lsb;
        cell[row] = static_cast<uint16_t>(bits & (wide ? 0xFFFF : 0xFF));
      }
      out.codes += strf("%s0x%X,", out.count % 8 ? "" : "\n", static_cast<unsigned>(c));
      out.rows += "{";
      for (uint16_t b : cell) out.rows += strf("%u,", b);
      out.rows += out.count % 4 == 3 ? "},\n" : "},";
      ++out.count;
    }
  }
  if (!r.ok || out.count == 0) {
    std::fprintf(stderr, "font_embed: %s: cannot read its glyphs\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using mossgrove::strf;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: font_embed IN.pcf.gz [WIDE.pcf.gz] OUT.cc\n");
    return 2;
  }
  table narrow, wide;
  if (int r = readFont(argv[1], ranges, false, narrow)) return r;
  if (argc == 4) {
    if (int r = readFont(argv[2], wideRanges, true, wide)) return r;
  }
  const char* outPath = argv[argc - 1];
  const std::string out = strf(
      "// Generated by font_embed from misc-fixed 6x13 (public domain)%s; do not edit.\n"
      "#include \"tray/x11/font.h\"\n\nnamespace mossgrove::font {\n\n"
      "const size_t glyphCount = %zu;\nconst char32_t glyphCodes[] = {%s\n};\n"
      "const uint8_t glyphBits[][%d] = {\n%s\n};\n"
      "const size_t wideCount = %zu;\nconst char32_t wideCodes[] = {%s\n};\n"
      "const uint16_t wideBits[][%d] = {\n%s\n};\n\n}  // namespace mossgrove::font\n",
      argc == 4 ? " and /efont/'s 12-pixel font (BSD-3-Clause)" : "", narrow.count, narrow.codes.c_str(), height,
      narrow.rows.c_str(), wide.count, wide.count ? wide.codes.c_str() : "0", height,
      wide.count ? wide.rows.c_str() : "{0}");
  FILE* f = std::fopen(outPath, "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "font_embed: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}

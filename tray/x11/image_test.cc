#include "tray/x11/image.h"

#include <gtest/gtest.h>

namespace mossgrove {
namespace {

pixelFormat format(uint8_t depth, uint8_t bpp, uint32_t r, uint32_t g, uint32_t b, bool msb = false) {
  pixelFormat f;
  f.depth = depth, f.bitsPerPixel = bpp, f.scanlinePad = 32;
  f.red = r, f.green = g, f.blue = b, f.msbFirst = msb;
  return f;
}

TEST(EncodePixels, EachDepthsLayout) {
  const std::vector<uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0x800000FF};  // red, green, half-transparent blue
  struct {
    const char* name;
    pixelFormat f;
    std::vector<uint8_t> want;
  } rows[] = {
      // 5-6-5 in 16 bits: three pixels, the row padded to 8 bytes.
      {"16", format(16, 16, 0xF800, 0x07E0, 0x001F), {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}},
      {"16, MSB first", format(16, 16, 0xF800, 0x07E0, 0x001F, true), {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0, 0}},
      // 10 bits a channel: 0xFF widens to 0x3FF.
      {"30", format(30, 32, 0x3FF00000, 0xFFC00, 0x3FF),
       {0x00, 0x00, 0xF0, 0x3F, 0x00, 0xFC, 0x0F, 0x00, 0xFF, 0x03, 0x00, 0x00}},
      {"24", format(24, 32, 0xFF0000, 0xFF00, 0xFF),
       {0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}},
      // A 32-bit visual keeps the alpha in the bits its masks leave.
      {"32", format(32, 32, 0xFF0000, 0xFF00, 0xFF),
       {0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x80}},
  };
  for (const auto& r : rows) EXPECT_EQ(encodePixels(r.f, 3, 1, px), r.want) << r.name;
}

}  // namespace
}  // namespace mossgrove

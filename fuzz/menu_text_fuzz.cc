// Any text drawn into the popup menu's pixels: whatever the bytes, the
// pixels outside the area given stay untouched and the pen moves a cell a
// character.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tray/x11/font.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int x = static_cast<int8_t>(data[0]), y = static_cast<int8_t>(data[1]) / 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  constexpr int w = 40, h = 20, maxX = 30;
  std::vector<uint32_t> px(w * h, 0);
  const int end = font::drawText(px.data(), w, h, x, y, maxX, text, 1);
  FUZZ_REQUIRE(end >= x && (end - x) % font::width == 0);
  for (int row = 0; row < h; ++row) {
    for (int col = maxX; col < w; ++col) FUZZ_REQUIRE(px[static_cast<size_t>(row * w + col)] == 0);
  }
  return 0;
}

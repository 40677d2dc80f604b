// Scaling the icon for a system tray's slot.
#include "tray/x11/xembed_icon.h"

#include <gtest/gtest.h>

namespace mossgrove {
namespace {

// A 4x4 pixmap: the left half opaque red, the right half clear.
pixmap halves() {
  pixmap p{4, 4, {}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (x < 2) p.argb.insert(p.argb.end(), {255, 255, 0, 0});
      else p.argb.insert(p.argb.end(), {0, 9, 9, 9});  // colour under zero alpha must not show
    }
  }
  return p;
}

TEST(ScaledIcon, DownUpAndAcross) {
  const pixmap p = halves();
  struct {
    int size;
    std::vector<uint32_t> want;
  } cases[] = {
      {2, {0xFFFF0000, 0, 0xFFFF0000, 0}},
      {1, {0x80800000}},  // half covered: premultiplied, rounded
      {4, {0xFFFF0000, 0xFFFF0000, 0, 0, 0xFFFF0000, 0xFFFF0000, 0, 0,  //
           0xFFFF0000, 0xFFFF0000, 0, 0, 0xFFFF0000, 0xFFFF0000, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(scaledIcon(p, c.size), c.want) << c.size;
  // Up: pixels repeat, edges stay hard.
  const auto up = scaledIcon(p, 8);
  EXPECT_EQ(up[3], 0xFFFF0000u);
  EXPECT_EQ(up[4], 0u);
  // The built-in icon at panel sizes: a rounded corner, the middle opaque.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const auto px = scaledIcon(builtinPixmap(), size);
    ASSERT_EQ(px.size(), static_cast<size_t>(size * size));
    EXPECT_LT(px[0] >> 24, 255u) << size;
    EXPECT_EQ(px[static_cast<size_t>(size * size / 2 + size / 2)] >> 24, 255u) << size;
  }
}

}  // namespace
}  // namespace mossgrove

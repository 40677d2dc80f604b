// Strut values, the shaped row, whose compositor it is, and the atom table.
#include "dock/x11_linux.h"

#include <gtest/gtest.h>

namespace mossgrove::dock {
namespace {

TEST(Struts, Edges) {
  const rect m{1920, 120, 1920, 1080};
  EXPECT_EQ(struts(m, edgeBottom, 40, 1200), (std::array<uint32_t, 12>{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1920, 3839}));
  EXPECT_EQ(struts(m, edgeTop, 40, 1200), (std::array<uint32_t, 12>{0, 0, 160, 0, 0, 0, 0, 0, 1920, 3839, 0, 0}));
  // A monitor above a taller neighbour: the bottom strut reaches past it.
  EXPECT_EQ(struts({0, 0, 1920, 1080}, edgeBottom, 40, 1200)[3], 160u);
}

TEST(ShapeRow, OuterRowOfTheBand) {
  EXPECT_EQ(shapeRow(edgeTop, 1920, 40), (rect{0, 0, 1920, 1}));
  EXPECT_EQ(shapeRow(edgeBottom, 1920, 40), (rect{0, 39, 1920, 1}));
  EXPECT_EQ(shapeRow(edgeBottom, 800, 1), (rect{0, 0, 800, 1}));
}

TEST(SeparateCompositor, ByClient) {
  const uint32_t mask = 0x001FFFFF;  // Xorg's per-client id bits
  struct {
    uint32_t cm, wm;
    bool separate;
  } cases[] = {
      {0, 0x00400001, false},           // no compositing manager
      {0x00600003, 0x00400001, true},   // picom beside a window manager
      {0x00400007, 0x00400001, false},  // xfwm4 or kwin compositing itself
      {0x00600003, 0, true},            // a compositor and no window manager
  };
  for (const auto& c : cases) EXPECT_EQ(separateCompositor(c.cm, c.wm, mask), c.separate) << std::hex << c.cm;
}

TEST(AtomTable, NamesInOrder) {
  EXPECT_STREQ(atomTable::name(atom::_NET_SUPPORTED), "_NET_SUPPORTED");
  EXPECT_STREQ(atomTable::name(atom::_COMPTON_SHADOW), "_COMPTON_SHADOW");
}

}  // namespace
}  // namespace mossgrove::dock

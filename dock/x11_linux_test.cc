// Strut values and their byte order.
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

TEST(CardinalBytes, LeastSignificantFirst) {
  const uint32_t v[] = {0x01020304, 0xFFFFFFFF};
  EXPECT_EQ(cardinalBytes(v), (std::vector<uint8_t>{4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace mossgrove::dock

// Rectangle overlap, containment, the best-overlap rule and the band.
#include "dock/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace mossgrove::dock {
namespace {

TEST(Rect, OverlapAndContains) {
  const rect a{0, 0, 100, 100};
  // They share columns and rows 50 to 99, so 50 * 50.
  EXPECT_EQ(a.overlap({50, 50, 100, 100}), 2500);
  EXPECT_EQ(rect({50, 50, 100, 100}).overlap(a), 2500);
  EXPECT_EQ(a.overlap({100, 0, 10, 10}), 0);  // touching edges
  // Apart in both directions, so width and height both come out as -5; their product must not pass
  // for an area.
  EXPECT_EQ(a.overlap({-10, -10, 5, 5}), 0);
  EXPECT_EQ(a.overlap({-10, -10, 20, 20}), 100);
  EXPECT_TRUE(a.contains(a));
  EXPECT_TRUE(a.contains({10, 10, 90, 90}));
  // 10 + 91 ends at 101, one past the edge that the line above just reaches.
  EXPECT_FALSE(a.contains({10, 10, 91, 90}));
  EXPECT_FALSE(a.contains({-1, 0, 10, 10}));
}

TEST(BestOverlap, Rule) {
  const rect r{1000, 0, 1000, 1000};
  EXPECT_EQ(bestOverlap({}, r), -1);
  // The first ends at column 999, just before r, and the second starts just after it.
  std::vector<rect> touching = {{0, 0, 1000, 1000}, {2000, 0, 10, 10}};
  EXPECT_EQ(bestOverlap(touching, r), -1);
  // Each shares 500 columns with r, so the areas are equal and the first one wins.
  std::vector<rect> tie = {{500, 0, 1000, 1000}, {1500, 0, 1000, 1000}};
  EXPECT_EQ(bestOverlap(tie, r), 0);
  // The shared areas are 100000, 100000 and 500000, so the last wins despite its place.
  std::vector<rect> later = {{0, 0, 1100, 1000}, {1900, 0, 1000, 1000}, {1200, 0, 500, 1000}};
  EXPECT_EQ(bestOverlap(later, r), 2);
}

TEST(BandFor, Edges) {
  const rect m{0, 0, 1920, 1080};
  EXPECT_EQ(bandFor(m, edgeBottom, 48), (rect{0, 1032, 1920, 48}));
  EXPECT_EQ(bandFor(m, edgeTop, 48), (rect{0, 0, 1920, 48}));
  // The monitor's own offset counts: 120 + 1080 - 40 = 1160.
  EXPECT_EQ(bandFor({1920, 120, 1920, 1080}, edgeBottom, 40), (rect{1920, 1160, 1920, 40}));
  EXPECT_EQ(bandFor({-100, -50, 800, 600}, edgeTop, 600), (rect{-100, -50, 800, 600}));
}

}  // namespace
}  // namespace mossgrove::dock

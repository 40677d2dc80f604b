// Picking the game's window from the window manager's list; the time in a token.
#include "tray/x11/raise.h"

#include <gtest/gtest.h>

#include <vector>

namespace mossgrove {
namespace {

TEST(Raise, TopWindowOfTheGame) {
  const std::vector<uint32_t> windows = {0x100, 0x200, 0x300, 0x400};
  const std::vector<std::optional<uint32_t>> pids = {42, 7, std::nullopt, 42};
  EXPECT_EQ(topWindowOf(windows, pids, 42), 0x400u);  // the top-most of its two
  EXPECT_EQ(topWindowOf(windows, pids, 7), 0x200u);
  EXPECT_EQ(topWindowOf(windows, pids, 9), std::nullopt);
  EXPECT_EQ(topWindowOf({}, {}, 42), std::nullopt);
}

TEST(Raise, TokenTime) {
  struct {
    const char* token;
    std::optional<uint32_t> time;
  } cases[] = {
      {"gnome-shell-1234-host-game-0_TIME98765", 98765},
      {"_TIME0", 0},
      {"kwin-1_TIME4294967295", 4294967295u},
      {"kwin-1_TIME4294967296", std::nullopt},  // past 32 bits
      {"_TIME", std::nullopt},
      {"_TIME12x", std::nullopt},
      {"3f2b6c1e-7a7d-4d8e-9c55-0b1f0e2a9d11", std::nullopt},  // a Wayland token
  };
  for (const auto& c : cases) EXPECT_EQ(tokenTime(c.token), c.time) << c.token;
}

}  // namespace
}  // namespace mossgrove

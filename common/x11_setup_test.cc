/*
 * Builds a small X set-up answer in memory and checks that a consistent one is accepted and yields
 * its screen, while one with a false count is refused for the right reason. answer() lays out the
 * bytes and lets the caller change the structures first. The buffer keeps its size whatever the
 * caller changes, so a raised count claims bytes that are not there. The table test relies on this
 * to reach the checks in checkSetup one at a time.
 */
#include "common/x11_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace mossgrove {
namespace {

// A set-up answer with one screen of one depth with one visual, bent by
// the caller; length follows the bytes unless the caller sets it.
std::vector<uint8_t> answer(const std::function<void(xcb_setup_t&, xcb_screen_t&, xcb_depth_t&)>& bend = {}) {
  xcb_setup_t setup{};
  setup.status = 1;
  setup.vendor_len = 5;  // padded to 8
  setup.roots_len = 1;
  setup.pixmap_formats_len = 1;
  xcb_screen_t screen{};
  screen.root = 0x123;
  screen.allowed_depths_len = 1;
  xcb_depth_t depth{};
  depth.depth = 24;
  depth.visuals_len = 1;
  if (bend) bend(setup, screen, depth);
  std::vector<uint8_t> b(sizeof setup + 8 + sizeof(xcb_format_t) + sizeof screen + sizeof depth +
                         sizeof(xcb_visualtype_t));
  // With the usual xcb struct sizes the buffer is 128 bytes, so length becomes (128 - 8) / 4 = 30.
  // A zero length is the sign that the caller left it alone.
  if (setup.length == 0) setup.length = static_cast<uint16_t>((b.size() - 8) / 4);
  size_t off = 0;
  const auto put = [&](const void* p, size_t n) {
    std::memcpy(b.data() + off, p, n);
    off += n;
  };
  put(&setup, sizeof setup);
  // Eight bytes go in although vendor_len is 5: checkSetup steps over the padded length, so the
  // formats must start there.
  put("vendor\0\0", 8);
  // The format, like the visual at the end, stays zero from the vector's construction; only its
  // size matters here.
  off += sizeof(xcb_format_t);
  put(&screen, sizeof screen);
  put(&depth, sizeof depth);
  return b;
}

TEST(X11Setup, WholeAnswerGivesItsScreen) {
  auto b = answer();
  ASSERT_TRUE(checkSetup(b.data(), b.size()));
  auto s = setupScreen(reinterpret_cast<const xcb_setup_t*>(b.data()), 0);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->root, 0x123u);
  // Number 1 is one past the only screen, so the iterator runs out before reaching it.
  auto none = setupScreen(reinterpret_cast<const xcb_setup_t*>(b.data()), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the X server has no screen 1");
}

TEST(X11Setup, EveryLengthPastTheEndIsRefused) {
  struct row {
    const char* name;
    std::function<void(xcb_setup_t&, xcb_screen_t&, xcb_depth_t&)> bend;
    const char* why;
  };
  // Counts of 2 are the tightest cases: the first item fits exactly, and the second starts at the
  // very end of the buffer.
  const row rows[] = {
      {"vendor", [](auto& s, auto&, auto&) { s.vendor_len = 65535; }, "the vendor or the pixmap formats run past its end"},
      {"formats", [](auto& s, auto&, auto&) { s.pixmap_formats_len = 255; },
       "the vendor or the pixmap formats run past its end"},
      {"screens", [](auto& s, auto&, auto&) { s.roots_len = 2; }, "a screen runs past its end"},
      {"no screen", [](auto& s, auto&, auto&) { s.roots_len = 0; }, "no screen"},
      {"depths", [](auto&, auto& sc, auto&) { sc.allowed_depths_len = 2; }, "a depth runs past its end"},
      {"visuals", [](auto&, auto&, auto& d) { d.visuals_len = 2; }, "a depth's visuals run past its end"},
      {"length", [](auto& s, auto&, auto&) { s.length = 1000; }, "longer than what came"},
  };
  for (const auto& r : rows) {
    auto b = answer(r.bend);
    auto got = checkSetup(b.data(), b.size());
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().message(), std::string("the X server's set-up answer is malformed: ") + r.why) << r.name;
  }
  // One byte less than the fixed part must be refused before any field is looked at.
  EXPECT_FALSE(checkSetup(answer().data(), sizeof(xcb_setup_t) - 1));
}

}  // namespace
}  // namespace mossgrove

// The dock's command line: parseArgs and parseRect.
#include "dock/main.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrove::dock {
namespace {

// The listing is sorted by flag name, although parseArgs registers thickness before monitor. It is
// compared in full, so a changed help text there must be changed here too.
const char dockUsage[] =
    "Usage of mossgrove-dock:\n"
    "  -edge string\n"
    "    \tscreen edge to reserve: bottom or top\n"
    "  -monitor string\n"
    "    \tmonitor rectangle as x,y,w,h in screen coordinates\n"
    "  -thickness int\n"
    "    \theight of the reserved band in pixels\n"
    "  -x11-overlay uint\n"
    "    \tX11 window to mark as an overlay (no reservation)\n";

// Runs parseArgs with a fresh output string each time. err is overwritten, not appended to, so a
// test may reuse one string for several calls.
result<config> parse(std::vector<std::string> args, std::string* err = nullptr) {
  std::string out;
  auto r = parseArgs(args, out);
  if (err) *err = out;
  return r;
}

TEST(ParseArgs, Failures) {
  // Each row gives the exact message. Rows that break two rules also pin the order of the checks:
  // edge left with monitor junk must complain about the edge. Among the limits, 4294967296 is one
  // more than 32 bits hold, and 18446744073709551616 one more than 64 bits hold, so the second
  // already fails in the flag parser. For the monitor 0,2,10,2147483647 the last row would be 2 +
  // 2147483647 - 1 = 2147483648, one too far.
  struct {
    std::vector<std::string> args;
    const char* msg;
  } cases[] = {
      {{"--edge", "bottom", "--thickness", "40", "--monitor", "0,0,10,100", "extra"}, "unexpected argument \"extra\""},
      {{"--", "x"}, "unexpected argument \"x\""},
      {{"--x11-overlay", "5", "--edge", "top"}, "--x11-overlay takes no other flag"},
      {{"--x11-overlay", "5", "--thickness", "0"}, "--x11-overlay takes no other flag"},
      {{"--x11-overlay", "4294967296"}, "--x11-overlay: 4294967296 is no X11 window id"},
      {{"--x11-overlay", "0"}, "--x11-overlay: 0 is no X11 window id"},
      {{"--x11-overlay", "1", "junk"}, "unexpected argument \"junk\""},
      {{}, "--edge must be bottom or top, got \"\""},
      {{"--edge", "Bottom"}, "--edge must be bottom or top, got \"Bottom\""},
      {{"--edge", "left", "--monitor", "junk"}, "--edge must be bottom or top, got \"left\""},
      {{"--edge", "top"}, "--monitor: want x,y,w,h, got \"\""},
      {{"--edge", "top", "--monitor", "1,2,3"}, "--monitor: want x,y,w,h, got \"1,2,3\""},
      {{"--edge", "top", "--monitor", "1,2,3,4,5"}, "--monitor: want x,y,w,h, got \"1,2,3,4,5\""},
      {{"--edge", "top", "--monitor", "1,,3,4"}, "--monitor: want x,y,w,h, got \"1,,3,4\""},
      {{"--edge", "top", "--monitor", "0x10,0,3,4"}, "--monitor: want x,y,w,h, got \"0x10,0,3,4\""},
      {{"--edge", "top", "--monitor", "1_0,0,3,4"}, "--monitor: want x,y,w,h, got \"1_0,0,3,4\""},
      {{"--edge", "top", "--monitor", "+-1,0,3,4"}, "--monitor: want x,y,w,h, got \"+-1,0,3,4\""},
      {{"--edge", "top", "--monitor", "99999999999999999999,0,3,4"},
       "--monitor: want x,y,w,h, got \"99999999999999999999,0,3,4\""},
      {{"--edge", "top", "--monitor", "0,0,\u00e9,4"}, "--monitor: want x,y,w,h, got \"0,0,\u00e9,4\""},
      {{"--edge", "top", "--monitor", "0,0,0,4"}, "--monitor: width and height must be positive, got \"0,0,0,4\""},
      {{"--edge", "top", "--monitor", " 0,0,10,-4 "},
       "--monitor: width and height must be positive, got \" 0,0,10,-4 \""},
      // Past what X11 and Wayland can express, and rectangles running past it.
      {{"--edge", "top", "--monitor", "9223372036854775807,0,1920,1080"},
       "--monitor: each value must lie between -2147483648 and 2147483647, got \"9223372036854775807,0,1920,1080\""},
      {{"--edge", "top", "--monitor", "0,-2147483649,1920,1080"},
       "--monitor: each value must lie between -2147483648 and 2147483647, got \"0,-2147483649,1920,1080\""},
      {{"--edge", "top", "--monitor", "0,0,9223372036854775807,1080"},
       "--monitor: each value must lie between -2147483648 and 2147483647, got \"0,0,9223372036854775807,1080\""},
      {{"--edge", "top", "--monitor", "2147483647,0,2,1080"},
       "--monitor: the rectangle must end by 2147483647, got \"2147483647,0,2,1080\""},
      {{"--edge", "top", "--monitor", "0,2,10,2147483647"},
       "--monitor: the rectangle must end by 2147483647, got \"0,2,10,2147483647\""},
      {{"--edge", "top", "--monitor", "0,0,10,100"}, "--thickness must be between 1 and the monitor height 100, got 0"},
      {{"--edge", "top", "--monitor", "0,0,10,100", "--thickness", "101"},
       "--thickness must be between 1 and the monitor height 100, got 101"},
      {{"--edge", "top", "--monitor", "0,0,10,100", "--thickness", "-1"},
       "--thickness must be between 1 and the monitor height 100, got -1"},
      {{"--thickness", "1e3"}, "invalid value \"1e3\" for flag -thickness: parse error"},
      {{"--x11-overlay", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -x11-overlay: value out of range"},
      {{"--edge"}, "flag needs an argument: -edge"},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    // An assertion and not an expectation, since the next line reads the error, which a success
    // does not have. The expected message tells which row failed.
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message(), c.msg);
  }
}

TEST(ParseArgs, Accepted) {
  // One dash or two, and a value after an equals sign or as the next argument, are all accepted.
  auto r = parse({"-edge=bottom", "--thickness", "40", "--monitor", "1920,120,1920,1080"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->edge, edgeBottom);
  EXPECT_EQ(r->thickness, 40);
  EXPECT_EQ(r->monitor, (rect{1920, 120, 1920, 1080}));
  EXPECT_EQ(r->overlay, 0u);

  // Several rules at once: thickness takes a 0x prefix, which the monitor's values do not; blanks
  // and tabs around those values are trimmed and a plus sign is allowed; and an overlay of 0
  // beside a full set of other flags still means reservation mode.
  r = parse({"--edge", "top", "--thickness", "0x10", "--monitor", " -5 , +6,\t7, 16 ", "--x11-overlay", "0"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->monitor, (rect{-5, 6, 7, 16}));
  EXPECT_EQ(r->thickness, 16);  // equal to the height

  // The last row is 2147483646 + 2 - 1 = 2147483647, exactly the limit. X sits on the lower limit
  // and the width on the upper one, yet the last column is only -2.
  r = parse({"--edge", "top", "--thickness", "1", "--monitor", "-2147483648,2147483646,2147483647,2"});
  ASSERT_TRUE(r) << r.error().message();  // the widest the limits allow

  r = parse({"--x11-overlay", "0x2a"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->overlay, 42u);
  // Overlay mode returns before the edge, monitor and thickness checks, so those fields keep their
  // defaults.
  EXPECT_EQ(r->thickness, 0);

  // A repeated flag counts once, so the rule against other flags does not apply, and the last
  // value wins. 0xffffffff is the largest id that passes.
  r = parse({"--x11-overlay", "1", "--x11-overlay", "0xffffffff"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->overlay, 0xffffffffu);
}

TEST(ParseArgs, UsageListing) {
  std::string err;
  // Asking for help comes back as an error, so the caller has no configuration to go on with,
  // while the listing goes to the output string.
  auto r = parse({"--help"}, &err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "flag: help requested");
  EXPECT_EQ(err, dockUsage);
  r = parse({"--thickness=x"}, &err);
  // A bad value puts its message on a line of its own ahead of the same listing. The text from the
  // help call above is gone because parse replaces err.
  EXPECT_EQ(err, std::string("invalid value \"x\" for flag -thickness: parse error\n") + dockUsage);
}

}  // namespace
}  // namespace mossgrove::dock

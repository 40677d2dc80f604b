// The tray's command line: the order of checks and every message.
#include "tray/main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace mossgrove {
namespace {

TEST(ParseTrayArgs, Failures) {
  struct {
    std::vector<std::string> args;
    std::string msg;
    bool usage;  // the listing went to standard error
  } cases[] = {
      {{"--game-pid", "5"}, "missing -- <relaunch-executable> [relaunch-args...]", false},
      {{"-h"}, "missing -- <relaunch-executable> [relaunch-args...]", false},
      {{"-h", "--", "sh"}, "flag: help requested", true},
      {{"--game-pid", "5", "--"}, "missing the relaunch executable after --", false},
      {{"--game-pid", "5", "--", ""}, "missing the relaunch executable after --", false},
      {{"--", "sh"}, "--game-pid must be a process ID, got 0", false},
      {{"--game-pid", "0", "--", "sh"}, "--game-pid must be a process ID, got 0", false},
      {{"--game-pid", "2147483648", "--", "sh"}, "--game-pid must be a process ID, got 2147483648", false},
      {{"--game-pid", "-5", "--", "sh"}, "--game-pid must be a process ID, got -5", false},
      {{"--game-pid", "5", "--title", "   ", "--", "sh"}, "--title must not be empty", false},
      {{"--game-pid", "0", "--title", "   ", "--", "sh"}, "--game-pid must be a process ID, got 0", false},
      {{"--game-pid", "5", "extra", "--", "sh"}, "unexpected argument \"extra\"", false},
      {{"--game-pid", "5", "--title", "--", "sh"}, "flag needs an argument: -title", true},
      {{"--game-pid", "x", "--", "sh"}, "invalid value \"x\" for flag -game-pid: parse error", true},
      {{"--game-pid", "5", "--", "no-such-game-binary"},
       "relaunch executable: exec: \"no-such-game-binary\": executable file not found in $PATH", false},
  };
  for (const auto& c : cases) {
    std::string err;
    auto r = parseTrayArgs(c.args, err);
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message(), c.msg);
    EXPECT_EQ(err.find("Usage of mossgrove-tray:\n") != std::string::npos, c.usage) << c.msg;
  }
}

TEST(ParseTrayArgs, Accepted) {
  std::string err;
  auto r = parseTrayArgs(std::vector<std::string>{"-game-pid=0x10", "--title", "  Keepers  ", "--", "sh", "-c", "--", "x"}, err);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->gamePID, 16);
  EXPECT_EQ(r->title, "Keepers");
  EXPECT_EQ(r->relaunch, (std::vector<std::string>{"sh", "-c", "--", "x"}));
  r = parseTrayArgs(std::vector<std::string>{"--game-pid", "2147483647", "--", "sh"}, err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Keepers of Mossgrove");

  std::string usage;
  (void)parseTrayArgs(std::vector<std::string>{"--help", "--", "sh"}, usage);
  EXPECT_EQ(usage,
            "Usage of mossgrove-tray:\n"
            "  -game-pid int\n"
            "    \tprocess ID of the game\n"
            "  -report-unavailable\n"
            "    \treport what the bus refuses for good: \"icon unavailable REASON\"\n"
            "    \t(our item's name; the tray runs on with -wait-for-host)\n"
            "    \tand \"notifications unavailable REASON\" (once)\n"
            "  -title string\n"
            "    \tgame name shown in the tooltip (default \"Keepers of Mossgrove\")\n"
            "  -wait-for-host\n"
            "    \trun without a tray host, register when one appears,\n"
            "    \tand report \"icon shown\" and \"icon hidden\"\n"
            "  -xembed\n"
            "    \twithout a tray host, show the icon in an X11 system tray\n"
            "    \t(XEmbed) when there is one; implies -wait-for-host\n");
  r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "--wait-for-host", "--", "sh"}, err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->waitForHost);
  EXPECT_FALSE(r->xembed);
  r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "-xembed", "--", "sh"}, err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->xembed);
}

TEST(ParseTrayArgs, RelativePathEntry) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/mossgrove-path.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "mossgrove-game") << "#!/bin/sh\n";
  fs::permissions(dir / "mossgrove-game", fs::perms::owner_all);
  const std::string oldPath = getenv("PATH");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  setenv("PATH", ".", 1);
  std::string err;
  auto r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "--", "mossgrove-game"}, err);
  setenv("PATH", oldPath.c_str(), 1);
  fs::current_path(cwd);
  fs::remove_all(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "relaunch executable: exec: \"mossgrove-game\": cannot run executable found relative to current directory");
}

}  // namespace
}  // namespace mossgrove

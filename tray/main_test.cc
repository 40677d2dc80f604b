// The tray's command line: the order of checks and every message.
#include "tray/main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace mossgrove {
namespace {

// The cases pin the order in which parseTrayArgs checks: the separator, the flags, stray
// arguments, the process ID, the title, then the relaunch command. Each line gives only the first
// failure. With a process ID of 0 and a blank title, the message names the process ID. Moving a
// check in parseTrayArgs changes which message wins here.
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
    // A fresh string for each case, so that a listing written for an earlier one cannot satisfy
    // the usage check below.
    std::string err;
    auto r = parseTrayArgs(c.args, err);
    // The error may be read only from a failed result, so a case that parses ends the test here.
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message(), c.msg);
    // Compared both ways: a missing listing fails the case, and so does one printed where only the
    // message belongs.
    EXPECT_EQ(err.find("Usage of mossgrove-tray:\n") != std::string::npos, c.usage) << c.msg;
  }
}

TEST(ParseTrayArgs, Accepted) {
  std::string err;
  // The first "--" ends the tray's own flags; the second one belongs to the relaunch command and
  // must survive in it. The process ID also shows that one dash, "=" and hexadecimal are accepted:
  // 0x10 is 16. The command must be one that lookPath finds, hence sh.
  auto r = parseTrayArgs(std::vector<std::string>{"-game-pid=0x10", "--title", "  Keepers  ", "--", "sh", "-c", "--", "x"}, err);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->gamePID, 16);
  EXPECT_EQ(r->title, "Keepers");
  EXPECT_EQ(r->relaunch, (std::vector<std::string>{"sh", "-c", "--", "x"}));
  // The largest process ID let through; 2147483648 is refused in the failures above. Without
  // --title the default name applies.
  r = parseTrayArgs(std::vector<std::string>{"--game-pid", "2147483647", "--", "sh"}, err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Keepers of Mossgrove");

  // A string of its own, since the listing is compared whole and err has already been through
  // other calls.
  std::string usage;
  (void)parseTrayArgs(std::vector<std::string>{"--help", "--", "sh"}, usage);
  // The listing is sorted by flag name, not by the order of registration: -activation-token is
  // registered sixth and comes first. The quoted labels come from a default texts(), not from the
  // player's language, so they stay English. A new flag, a reworded help text or a changed English
  // label has to be carried over here.
  EXPECT_EQ(usage,
            "Usage of mossgrove-tray:\n"
            "  -activation-token\n"
            "    \tbefore a command that came with an activation token (the\n"
            "    \tdesktop's leave for the game to come forward), write\n"
            "    \t\"activation-token TOKEN\"\n"
            "  -entry string\n"
            "    \tan entry of the game's own, ID=LABEL (ID: a-z, 0-9 and _);\n"
            "    \ta click writes \"command ID\"; up to 8, in order\n"
            "  -game-pid int\n"
            "    \tprocess ID of the game\n"
            "  -hide string\n"
            "    \tfixed entries the game does not use, by their commands:\n"
            "    \topen_panel, open_settings, toggle_strip, reset_position\n"
            "  -label-close string\n"
            "    \tthe game's own label for \"Close\"\n"
            "  -label-hide-strip string\n"
            "    \tthe game's own label for \"Hide strip\"\n"
            "  -label-not-responding string\n"
            "    \tthe game's own label for \"Game is not responding\"\n"
            "  -label-notification-open string\n"
            "    \tthe game's own label for the notifications' \"Open\"\n"
            "  -label-open-panel string\n"
            "    \tthe game's own label for \"Open adventure panel\"\n"
            "  -label-quit string\n"
            "    \tthe game's own label for \"Quit\"\n"
            "  -label-reset-position string\n"
            "    \tthe game's own label for \"Reset strip position\"\n"
            "  -label-restart string\n"
            "    \tthe game's own label for \"Restart game\"\n"
            "  -label-settings string\n"
            "    \tthe game's own label for \"Settings\"\n"
            "  -label-show-strip string\n"
            "    \tthe game's own label for \"Show strip\"\n"
            "  -raise-game\n"
            "    \ton X11 and sway, bring the game's window forward when the\n"
            "    \ticon, Open adventure panel or a notification is clicked\n"
            "  -report-unavailable\n"
            "    \treport what the bus refuses for good: \"icon unavailable REASON\"\n"
            "    \t(our item's name; the tray runs on with -wait-for-host)\n"
            "    \tand \"notifications unavailable REASON\" (once)\n"
            "  -text-not-responding string\n"
            "    \tthe game's own text for \"{title} is not responding\" ({title}: the title)\n"
            "  -text-stopped string\n"
            "    \tthe game's own text for \"{title} stopped unexpectedly\" ({title}: the title)\n"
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
  // Parsing sets only the flag that was given: waitForHost stays false here, and runTray hands
  // both values to sniTray::open.
  r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "-xembed", "--", "sh"}, err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->xembed);
}

// The game's own entries and the fixed ones it hides; what cannot work is
// a wrong command line.
TEST(ParseTrayArgs, OwnEntriesAndHidden) {
  std::string err;
  // An entry splits at its first "=", and the label is trimmed, so "pause= Pause " gives pause and
  // Pause. The names in --hide are trimmed too, which allows the space after the comma.
  auto r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "--entry", "pause= Pause ", "--entry",
                                                  "open_saves=Open save folder", "--hide", "open_settings, reset_position",
                                                  "--", "sh"},
                         err);
  ASSERT_TRUE(r) << err;
  // Stops the test before the indexing below if an entry is missing.
  ASSERT_EQ(r->own.size(), 2u);
  EXPECT_EQ(r->own[0].id, "pause");
  EXPECT_EQ(r->own[0].label, "Pause");
  EXPECT_EQ(r->own[1].label, "Open save folder");
  // The ids stand in the order the command line names them.
  EXPECT_EQ(r->hidden, (std::vector<itemID>{itemSettings, itemResetPosition}));
  // Within one entry the identifier's form is checked first, then the reserved commands, then
  // duplicates, and the label last. An entry without "=" is all identifier, so "pause" gets as far
  // as the label check. --hide takes only the four fixed controls: quit is reserved for --entry,
  // yet cannot be hidden.
  struct {
    std::vector<std::string> flags;
    const char* msg;
  } bad[] = {
      {{"--entry", "Pause=Pause"}, "--entry \"Pause=Pause\": the identifier must be a-z, 0-9 and _ (1 to 64)"},
      {{"--entry", "=Pause"}, "--entry \"=Pause\": the identifier must be a-z, 0-9 and _ (1 to 64)"},
      {{"--entry", "pause"}, "--entry \"pause\": the label must not be empty"},
      {{"--entry", "quit=Leave"}, "--entry \"quit=Leave\": quit is a command of the tray's own"},
      {{"--entry", "a=A", "--entry", "a=B"}, "--entry \"a=B\": the identifier a is given twice"},
      {{"--hide", "quit"}, "--hide: no fixed entry \"quit\" (open_panel, open_settings, toggle_strip, reset_position)"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> args = {"--game-pid", "5"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The case's flags have to stand before "--", or they would become part of the relaunch
    // command.
    args.insert(args.end(), {"--", "sh"});
    r = parseTrayArgs(args, err);
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message(), c.msg);
  }
  std::vector<std::string> nine = {"--game-pid", "5"};
  // The identifiers e0 to e8 are valid and distinct, so only their number can be refused. It is
  // checked before any entry is looked at.
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--entry", "e" + std::to_string(i) + "=E"});
  nine.insert(nine.end(), {"--", "sh"});
  r = parseTrayArgs(nine, err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "--entry: at most 8 entries of the game's own, got 9");
}

// The game's labels over the player's language; an empty one keeps it.
TEST(ParseTrayArgs, LabelsOverTheLanguage) {
  const char* old = getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer; from here on old only tells whether the
  // variable was set.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  std::string err;
  auto r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "--label-quit", " Feierabend ", "--label-settings",
                                                  "", "--text-stopped", "{title} ist hingefallen", "--", "sh"},
                         err);
  // Restored before the first assertion, as a failing ASSERT leaves the test at once and later
  // tests would run in German. A variable that was unset is unset again, not left empty.
  if (old) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->words[text::quit], "Feierabend");
  // The empty --label-settings was skipped, so the German label stands.
  EXPECT_EQ(r->words[text::settings], "Einstellungen");
  EXPECT_EQ(r->words.with(text::stopped, "K"), "K ist hingefallen");
  EXPECT_EQ(r->words[text::restart], "Spiel neu starten");
}

// A relaunch executable found only through a relative PATH entry is refused, though it exists and
// may be run.
TEST(ParseTrayArgs, RelativePathEntry) {
  namespace fs = std::filesystem;
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/mossgrove-path.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "mossgrove-game") << "#!/bin/sh\n";
  // Without the execute permission the lookup could fail for another reason than the relative
  // path.
  fs::permissions(dir / "mossgrove-game", fs::perms::owner_all);
  const std::string oldPath = getenv("PATH");
  const fs::path cwd = fs::current_path();
  // The "." in PATH is resolved against the working directory, so both must change for the file to
  // be found.
  fs::current_path(dir);
  setenv("PATH", ".", 1);
  std::string err;
  auto r = parseTrayArgs(std::vector<std::string>{"--game-pid", "5", "--", "mossgrove-game"}, err);
  setenv("PATH", oldPath.c_str(), 1);
  // The old directory comes back before the temporary one is removed, and both before the
  // assertions, so that a failure leaves nothing changed for other tests.
  fs::current_path(cwd);
  fs::remove_all(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "relaunch executable: exec: \"mossgrove-game\": cannot run executable found relative to current directory");
}

}  // namespace
}  // namespace mossgrove

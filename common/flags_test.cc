// The flag parser: integer syntax, every message, the usage listing.
#include "common/flags.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrove {
namespace {

// Pins down the integer syntax, the exact error texts, the usage listing and where parsing stops.
// The integer cases call parseInt and parseUint directly, while most flag cases build a fresh
// fixture, so no values or collected text carry over from one command line to the next. The last
// test feeds generated command lines and checks only that a failure has a known form and ends with
// the listing.
TEST(ParseInt, Syntax) {
  // A case without want must fail with err; for the others err is not looked at.
  struct {
    const char* in;
    std::optional<int64_t> want;
    const char* err;
  } cases[] = {
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0x2a", 42, ""},
      {"0X2A", 42, ""},
      {"0o52", 42, ""},
      {"052", 42, ""},
      {"0b101010", 42, ""},
      {"0", 0, ""},
      {"1_000", 1000, ""},
      {"0x_2a", 42, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", {}, "value out of range"},
      {"-9223372036854775809", {}, "value out of range"},
      {"99999999999999999999999x", {}, "value out of range"},
      {"", {}, "parse error"},
      {"-", {}, "parse error"},
      {"+-1", {}, "parse error"},
      {"0x", {}, "parse error"},
      {"08", {}, "parse error"},
      {"12a", {}, "parse error"},
      {" 1", {}, "parse error"},
      {"1_", {}, "parse error"},
      {"_1", {}, "parse error"},
      {"1__0", {}, "parse error"},
      {"\u0661", {}, "parse error"},
  };
  // Some cases fix which error wins: "99999999999999999999999x" overflows before the 'x' is
  // reached, so it is out of range rather than a parse error. The two limits and their neighbours
  // check that the negative side reaches one further than the positive.
  for (const auto& c : cases) {
    auto r = parseInt(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, *c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
  // The largest value passes both overflow checks; one more wraps in the final addition and must
  // be refused.
  EXPECT_EQ(*parseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseUint("18446744073709551616").error().message(), "value out of range");
  // parseUint strips no sign, so even "+1" is refused, although parseInt takes it.
  EXPECT_EQ(parseUint("-1").error().message(), "parse error");
  EXPECT_EQ(parseUint("+1").error().message(), "parse error");
}

// One flag of each single-value kind, with its target beside it. The flag set keeps pointers to
// err and to the targets, so a fixture must be used in place: a copy's flags would still write
// into the original.
struct fixture {
  std::string err;
  flagSet flags{"prog", err};
  std::string title;
  int64_t pid = 0;
  uint64_t win = 0;
  bool wait = false;
  fixture() {
    flags.intVar(&pid, "game-pid", 0, "process ID of the game");
    flags.stringVar(&title, "title", "Keepers of Mossgrove", "game name shown in the tooltip");
    flags.uintVar(&win, "win", 0, "a window");
    flags.boolVar(&wait, "wait", false, "wait for it");
  }
  // args dies when this returns, but flagSet copies the leftover arguments, so flags.args() can be
  // read afterwards.
  result<> parse(std::vector<std::string> args) { return flags.parse(args); }
};

// Sorted by name rather than by registration, so -wait comes before -win. Only the string default
// is shown; the zeros of -game-pid and -win are not.
const char wantUsage[] =
    "Usage of prog:\n"
    "  -game-pid int\n"
    "    \tprocess ID of the game\n"
    "  -title string\n"
    "    \tgame name shown in the tooltip (default \"Keepers of Mossgrove\")\n"
    "  -wait\n"
    "    \twait for it\n"
    "  -win uint\n"
    "    \ta window\n";

TEST(FlagSet, Messages) {
  struct {
    std::vector<std::string> args;
    const char* msg;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-game-pid"}, "flag needs an argument: -game-pid"},
      {{"--title"}, "flag needs an argument: -title"},
      {{"-game-pid", "abc"}, "invalid value \"abc\" for flag -game-pid: parse error"},
      {{"-game-pid=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -game-pid: value out of range"},
      {{"-win", "-1"}, "invalid value \"-1\" for flag -win: parse error"},
      {{"-game-pid", "\t\xff"}, "invalid value \"\\t\\xff\" for flag -game-pid: parse error"},
      {{"---title", "x"}, "bad flag syntax: ---title"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-wait=yes"}, "invalid boolean value \"yes\" for -wait: parse error"},
      {{"--wait="}, "invalid boolean value \"\" for -wait: parse error"},
  };
  // The error must equal the message alone, while the collected text is the message, a newline and
  // the full listing. Names are reported with one dash even when two were typed, except in syntax
  // errors, which repeat the argument as given.
  for (const auto& c : cases) {
    fixture f;
    auto r = f.parse(c.args);
    ASSERT_FALSE(r) << c.msg;
    EXPECT_EQ(r.error().message(), c.msg);
    EXPECT_EQ(f.err, std::string(c.msg) + "\n" + wantUsage);
  }
}

TEST(FlagSet, HelpWritesOnlyTheListing) {
  for (const char* h : {"-h", "--h", "-help", "--help"}) {
    fixture f;
    // -game-pid=3 is accepted first, then help ends parsing, so -nope is never looked at and adds
    // no message.
    auto r = f.parse({"-game-pid=3", h, "-nope"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "flag: help requested");
    EXPECT_EQ(f.err, wantUsage);
  }
}

TEST(FlagSet, ValuesAndStops) {
  fixture f;
  // The second -game-pid wins, with 0x10 giving 16, and "rest" ends the flags, so the later -title
  // stays an ordinary argument.
  ASSERT_TRUE(f.parse({"-game-pid", "1", "--game-pid=0x10", "-title=a=b", "--win", "7", "rest", "-title", "x"}));
  EXPECT_EQ(f.pid, 16);
  EXPECT_EQ(f.title, "a=b");
  EXPECT_EQ(f.win, 7u);
  EXPECT_EQ(f.flags.args(), (std::vector<std::string>{"rest", "-title", "x"}));
  // Four uses but three distinct names, as -game-pid appears twice.
  EXPECT_EQ(f.flags.setCount(), 3u);

  fixture g;
  // An empty argument is a real value and replaces the default title; "--" is dropped from what is
  // left.
  ASSERT_TRUE(g.parse({"--title", "", "--", "-win", "3"}));
  EXPECT_EQ(g.title, "");
  EXPECT_EQ(g.flags.args(), (std::vector<std::string>{"-win", "3"}));

  // A bool flag never takes the next argument.
  fixture b;
  // "false" is not a flag, so parsing stops there and -wait=0 is left unread; wait stays true.
  ASSERT_TRUE(b.parse({"--wait", "false", "-wait=0"}));
  EXPECT_TRUE(b.wait);
  EXPECT_EQ(b.flags.args(), (std::vector<std::string>{"false", "-wait=0"}));
  for (const char* v : {"0", "f", "F", "false", "FALSE", "False"}) {
    fixture n;
    // Starts as true so that the check fails if parsing leaves the target untouched.
    n.wait = true;
    ASSERT_TRUE(n.parse({std::string("-wait=") + v}));
    EXPECT_FALSE(n.wait) << v;
  }

  fixture h;
  // A lone "-" stops parsing but is kept, so all three arguments remain and nothing is written to
  // err.
  ASSERT_TRUE(h.parse({"-", "-win", "3"}));
  EXPECT_EQ(h.flags.args().size(), 3u);
  EXPECT_EQ(h.title, "Keepers of Mossgrove");
  EXPECT_EQ(h.flags.setCount(), 0u);
  EXPECT_EQ(h.err, "");
}

TEST(FlagSet, RepeatedValues) {
  std::string err;
  flagSet flags("t", err);
  // Registration has to clear this element, or it would appear before the parsed values.
  std::vector<std::string> entries = {"left over"};
  flags.stringsVar(&entries, "entry", "an entry (repeatable)");
  EXPECT_TRUE(entries.empty());
  // Only the first '=' after the name separates, so the second entry is "b=B"; the empty argument
  // adds an empty entry.
  ASSERT_TRUE(flags.parse(std::vector<std::string>{"--entry", "a=A", "-entry=b=B", "--entry", ""}));
  EXPECT_EQ(entries, (std::vector<std::string>{"a=A", "b=B", ""}));
  EXPECT_EQ(flags.usage(), "Usage of t:\n  -entry string\n    \tan entry (repeatable)\n");
}

// Generated command lines: the parser never crashes, and it either succeeds
// or fails with one of its own messages after writing the usage listing.
TEST(FlagSet, GeneratedInput) {
  // Fragments chosen to combine into dashes, names, values, bad UTF-8 and numbers too large for 64
  // bits.
  const std::vector<std::string> pieces = {"-", "--", "-title", "--game-pid", "-win", "=", "0x", "1", "-9",
                                           "\xff", "\u00a0", "h", "help", "", "99999999999999999999", "_", "-wait", "true"};
  // A fixed seed gives the same command lines on every run, so a failure can be repeated.
  uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat with short periods.
    return static_cast<size_t>(seed >> 33);
  };
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::string> args;
    // Zero to four arguments, each glued together from one to three pieces, such as "--" + "h" +
    // "=".
    for (size_t n = next() % 5; n > 0; --n) {
      std::string a;
      for (size_t k = next() % 3 + 1; k > 0; --k) a += pieces[next() % pieces.size()];
      args.push_back(a);
    }
    fixture f;
    auto r = f.parse(args);
    if (r) continue;
    const std::string& m = r.error().message();
    // One prefix for each way parseOne can fail; a new kind of message has to be added here too.
    const bool known = m == "flag: help requested" || m.starts_with("flag provided but not defined: -") ||
                       m.starts_with("flag needs an argument: -") || m.starts_with("invalid value ") ||
                       m.starts_with("bad flag syntax: ") || m.starts_with("invalid boolean value ");
    EXPECT_TRUE(known) << m;
    // Holds for help as well, where the listing is the whole output.
    EXPECT_TRUE(f.err.ends_with(wantUsage));
  }
}

}  // namespace
}  // namespace mossgrove

// Quoting, one-line flattening, trimming and the error line.
#include "common/text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {
namespace {

// Checks the text helpers on edge cases, chiefly malformed UTF-8, and the single line that
// printError writes. Most tests run a table of inputs and wanted results through one function. The
// error tests send output through a real pipe and compare the bytes read back. The tests are
// independent of each other; the one that changes how SIGPIPE is handled puts the old setting back
// at its end.
TEST(Quote, Escapes) {
  // Wanted values are mostly raw literals, so their backslashes are real characters. The NUL case
  // passes its length, 5, because construction from a plain C string would stop at the NUL.
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"caf\u00e9 \u6728", "\"caf\u00e9 \u6728\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xe2\x82", R"("\xe2\x82")"},           // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},           // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // surrogate
      {"\U000e0001", R"("\U000e0001")"},       // a format character past the BMP
      {"\U0001f332", "\"\U0001f332\""},        // printable past the BMP
      {"\ufffd", "\"\ufffd\""},                // a real replacement character is printable
      {std::string("nul\0x", 5), R"("nul\x00x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(OneLine, FlattensEveryWhiteSpaceRun) {
  EXPECT_EQ(oneLine("  a \t\n b\r\n\n c  "), "a b c");
  // Three different spaces in a row, each several bytes long, still collapse into one.
  EXPECT_EQ(oneLine("x\u00a0\u2003\u3000y\u2028z\u0085w"), "x y z w");
  // Invalid bytes are not white space and pass through unchanged.
  EXPECT_EQ(oneLine("\xff  \xfe"), "\xff \xfe");
  EXPECT_EQ(oneLine(" \n "), "");
}

TEST(BusText, InvalidBytesAndNul) {
  const std::string fffd = "\xef\xbf\xbd";
  // The literal with \xff is split before the b because a hex escape takes in every hex digit that
  // follows, and b is one.
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x8c\xb2", "caf\xc3\xa9 \xf0\x9f\x8c\xb2"},
      {"a\xff" "b", "a" + fffd + "b"},
      {std::string("nul\0byte", 8), "nul" + fffd + "byte"},
      {"\xc3", fffd},                          // cut short at the end
      {"\xe2\x82x", fffd + fffd + "x"},          // cut short inside
      {"\xed\xa0\x80", fffd + fffd + fffd},     // a surrogate
      {"\xc0\xaf", fffd + fffd},                // overlong
      {fffd, fffd},                             // a real U+FFFD stays one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toBusText(c.in), c.want) << quote(c.in);
    // Text is acceptable exactly when conversion leaves it unchanged. The real U+FFFD case shows
    // that the character itself is not mistaken for a decoding error.
    EXPECT_EQ(isBusText(c.in), c.in == c.want) << quote(c.in);
    EXPECT_TRUE(isBusText(toBusText(c.in))) << quote(c.in);
  }
}

TEST(Utf8Prefix, EndsAtACharacterBoundary) {
  struct {
    std::string_view s;
    size_t max;
    std::string_view want;
  } cases[] = {
      {"abc", 5, "abc"},        {"abc", 2, "ab"},
      {"a\u00e9", 2, "a"},      {"a\u00e9", 3, "a\u00e9"},
      {"\u20ac\u20ac", 4, "\u20ac"}, {"\U0001F332x", 3, ""},
      {"\xff\xfe", 1, "\xff"},  {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.s, c.max), c.want) << quote(c.s) << " " << c.max;
}

TEST(Latin1, WhatItCannotHoldIsAQuestionMark) {
  // The Chinese case has nine bytes but three characters, hence three question marks.
  struct {
    std::string in, want;
  } cases[] = {
      {"Keepers", "Keepers"},
      {"caf\xc3\xa9", "caf\xe9"},                          // U+00E9 fits
      {"\xe5\xae\x88\xe6\x9e\x97\xe4\xba\xba", "???"},  // Chinese
      {"grove \xf0\x9f\x8c\xb2", "grove ?"},                // an emoji
      {"a\xff" "b", "a?b"},                                // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(toLatin1(c.in), c.want) << quote(c.in);
}

TEST(TrimSpace, BothEnds) {
  EXPECT_EQ(trimSpace("  Keepers of Mossgrove\t"), "Keepers of Mossgrove");
  // The spaces trimmed here take two and three bytes, so the ends must move by whole characters.
  EXPECT_EQ(trimSpace("\u00a0x\u3000"), "x");
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_EQ(trimSpace("\xff "), "\xff");
}

// Returns what printError writes. One thread both writes and reads, so the line must fit in the
// pipe's buffer, and a single read takes at most 4096 bytes of it.
std::string errorLine(std::string_view kind, const Error& e) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  printError(p[1], kind, e);
  // With the write end closed, the read sees end of file instead of blocking if nothing was
  // printed.
  close(p[1]);
  std::string out(4096, '\0');
  out.resize(static_cast<size_t>(read(p[0], out.data(), out.size())));
  close(p[0]);
  return out;
}

TEST(PrintError, OneLineWithKind) {
  EXPECT_EQ(errorLine("failed", Error("first\n  second\tthird ")), "error failed first second third\n");
  Error inner = unsupported("no %s here", "tray");
  Error outer = wrap("open tray", wrap("find watcher", inner));
  EXPECT_EQ(outer.message(), "open tray: find watcher: no tray here");
  // The unsupported mark survives two wraps, and the next check shows that wrapping alone does not
  // add it.
  EXPECT_TRUE(outer.isUnsupported());
  EXPECT_FALSE(wrap("x", Error("y")).isUnsupported());
  EXPECT_EQ(errorLine("unsupported", outer), "error unsupported open tray: find watcher: no tray here\n");
}

TEST(ErrnoError, LowerCaseAndKeepsCode) {
  // Wrapping changes the message but keeps the number, so a caller can still test for ESRCH.
  Error e = wrap("killing the game", errnoError(ESRCH));
  EXPECT_EQ(e.message(), "killing the game: no such process");
  EXPECT_EQ(e.errnum(), ESRCH);
  EXPECT_EQ(errnoText(EPERM), "operation not permitted");
}

TEST(PrintError, ClosedPipeIsHarmless) {
  // With SIGPIPE ignored, as both programs run, a reader gone is a failed
  // write and nothing more; the next error line still goes out whole.
  auto old = signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  printError(p[1], "failed", Error("nobody reads this"));
  // Cleared so that the EPIPE seen below must come from this write.
  errno = 0;
  EXPECT_FALSE(writeAll(p[1], "x"));
  EXPECT_EQ(errno, EPIPE);
  close(p[1]);
  ASSERT_EQ(pipe(p), 0);
  printError(p[1], "failed", Error("read this"));
  close(p[1]);
  char buf[64] = {};
  // The expected line is 23 bytes, line feed included. Reading one byte less than the zeroed
  // buffer holds keeps a terminator for the string comparison.
  EXPECT_EQ(read(p[0], buf, sizeof buf - 1), 23);
  EXPECT_STREQ(buf, "error failed read this\n");
  close(p[0]);
  signal(SIGPIPE, old);
}

}  // namespace
}  // namespace mossgrove

// Bus addresses, and our side of authentication against each answer a bus
// or a proxy may give.
#include "tray/bus/auth.h"

#include <gtest/gtest.h>

namespace mossgrove {
namespace {

TEST(BusAddress, UnixEntriesInOrder) {
  struct {
    const char* address;
    const char* paths;  // "@name" for an abstract one, joined by " "; "!" and the message's end for an error
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=0123", "@/tmp/dbus-x"},
      {"tcp:host=localhost,port=1;unix:guid=1,path=/a%20b%zz", "/a b%zz"},
      {"unix:path=/dead;unix:path=/live;;unix:abstract=x", "/dead /live @x"},
      {"tcp:host=localhost,port=1", "!(tcp:; it speaks unix:path= and unix:abstract=)"},
      {"unix:tmpdir=/tmp;unixexec:path=/bin/sh;autolaunch:",
       "!(unix:tmpdir=, unixexec:, autolaunch:; it speaks unix:path= and unix:abstract=)"},
      {"", "!(none; it speaks unix:path= and unix:abstract=)"},
      {"unix:path=", "!a bad socket path in the address"},
  };
  for (const auto& c : cases) {
    auto a = parseBusAddress(c.address);
    if (c.paths[0] == '!') {
      ASSERT_FALSE(a) << c.address;
      EXPECT_TRUE(a.error().message().ends_with(c.paths + 1)) << a.error().message();
      continue;
    }
    ASSERT_TRUE(a) << c.address;
    std::string got;
    for (const auto& u : *a) {
      // An abstract name starts with a NUL; a path ends with one.
      const bool abstract = u.sa.sun_path[0] == '\0';
      got += (got.empty() ? "" : " ") + std::string(abstract ? "@" : "") +
             std::string(u.sa.sun_path + abstract, u.len - offsetof(sockaddr_un, sun_path) - 1);
    }
    EXPECT_EQ(got, c.paths) << c.address;
  }
  // Nothing to speak to is the desktop's lack, not a failure to retry.
  EXPECT_TRUE(parseBusAddress("tcp:host=x").error().isUnsupported());
}

TEST(BusAuth, Exchanges) {
  // The bus's bytes, as they arrive, and what we answer to each; "!" marks
  // the refusal (an unsupported error), "=" the end with BEGIN.
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;
  } cases[] = {
      {"OK at once", {{"OK 0123456789abcdef\r\n", "BEGIN\r\n="}}},
      {"OK a byte at a time", {{"O", ""}, {"K 01", ""}, {"23\r", ""}, {"\n", "BEGIN\r\n="}}},
      {"identity asked for", {{"DATA\r\n", "DATA\r\n"}, {"OK 0123\r\n", "BEGIN\r\n="}}},
      {"our identity unknown (another user namespace)",
       {{"REJECTED EXTERNAL\r\n", "AUTH EXTERNAL\r\n"}, {"DATA\r\n", "DATA\r\n"}, {"OK 0123\r\n", "BEGIN\r\n="}}},
      {"refused twice", {{"REJECTED EXTERNAL\r\n", "AUTH EXTERNAL\r\n"}, {"REJECTED EXTERNAL\r\n", "!"}}},
      {"an error", {{"ERROR \"no\"\r\n", "!"}}},
      {"garbage", {{"\x7f" "ELF\r\n", "!"}}},
      {"OK without a guid", {{"OK \r\n", "!"}}},
      {"an endless line", {{std::string(2000, 'x'), "!"}}},
      {"two lines at once", {{"DATA\r\nOK 0123\r\nxy", "DATA\r\nBEGIN\r\n="}}},
  };
  for (const auto& c : cases) {
    busAuth auth(1000);
    EXPECT_EQ(auth.start(), std::string("\0AUTH EXTERNAL 31303030\r\n", 25)) << c.name;
    for (const auto& [in, want] : c.steps) {
      auto out = auth.feed(in);
      if (want == "!") {
        ASSERT_FALSE(out) << c.name;
        EXPECT_TRUE(out.error().isUnsupported()) << c.name;
        EXPECT_TRUE(out.error().message().starts_with("the bus refuses this program's authentication (it answered "))
            << out.error().message();
        break;
      }
      ASSERT_TRUE(out) << c.name << ": " << out.error().message();
      const bool done = want.ends_with("=");
      EXPECT_EQ(*out, done ? want.substr(0, want.size() - 1) : want) << c.name;
      EXPECT_EQ(auth.done(), done) << c.name;
    }
  }
  busAuth auth(0);
  ASSERT_TRUE(auth.feed("OK 0123\r\nl\1"));
  EXPECT_EQ(auth.rest(), "l\1") << "what follows OK is the message stream's";
}

}  // namespace
}  // namespace mossgrove

// Tests of reading bus addresses and of playing the bus in sd-bus's
// authentication.
#include "tray/bus_handover.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mossgrove {
namespace {

TEST(BusHandover, UnixAddresses) {
  struct {
    const char* address;
    const char* path;  // "" for an error; "@name" for an abstract one
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=0123", "@/tmp/dbus-x"},
      {"tcp:host=localhost,port=1;unix:guid=1,path=/a%20b%zz", "/a b%zz"},
      {"tcp:host=localhost,port=1", ""},
      {"unix:tmpdir=/tmp", ""},
      {"unix:path=", ""},
  };
  for (const auto& c : cases) {
    auto a = parseUnixAddress(c.address);
    if (!*c.path) {
      EXPECT_FALSE(a) << c.address;
      continue;
    }
    ASSERT_TRUE(a) << c.address;
    // An abstract name starts with a NUL; a path ends with one.
    const bool abstract = a->sa.sun_path[0] == '\0';
    const std::string name(a->sa.sun_path + abstract, a->len - offsetof(sockaddr_un, sun_path) - 1);
    EXPECT_EQ((abstract ? "@" : "") + name, c.path) << c.address;
  }
}

TEST(BusHandover, AnswersSdBusLines) {
  struct {
    const char* line;
    const char* answer;
    bool begun;
  } cases[] = {
      {"\0AUTH EXTERNAL", "DATA\r\n", false},  // the NUL byte sd-bus sends first
      {"AUTH EXTERNAL 30", "OK 0123\r\n", false},
      {"DATA", "OK 0123\r\n", false},
      {"NEGOTIATE_UNIX_FD", "ERROR\r\n", false},
      {"CANCEL", "ERROR\r\n", false},
      {"BEGIN", "", true},
  };
  for (const auto& c : cases) {
    bool begun = false;
    const std::string_view line(c.line, c.line[0] ? std::strlen(c.line) : 1 + std::strlen(c.line + 1));
    EXPECT_EQ(answerAuthLine(line, "0123", begun), c.answer) << line;
    EXPECT_EQ(begun, c.begun) << line;
  }
}

}  // namespace
}  // namespace mossgrove

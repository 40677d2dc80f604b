// Telling an X client by its sockets (the kernel's diagnostics read, and a
// live connection to a socket named as an X display's) or its memory map.
#include "tray/x11/x_client.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/fd.h"

namespace mossgrove {
namespace {

// Builds datagrams as the kernel writes them.
struct datagram {
  // Messages are laid end to end here, so several calls to message build one datagram that the
  // parser has to walk.
  std::vector<uint8_t> bytes;

  // Pads the whole buffer to a multiple of four, not just the new bytes. That keeps netlink's
  // alignment as long as each message starts on a multiple of four.
  void put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    while (bytes.size() % 4) bytes.push_back(0);
  }
  // A message of type with body; its length as given when not 0.
  void message(uint16_t type, const std::vector<uint8_t>& body, uint32_t length = 0) {
    nlmsghdr h{};
    // The length counts the 16-byte header as well as the body, so a four-byte body gives 20. A
    // length passed in replaces this count without changing the bytes written, which is how the
    // malformed cases below claim too much or too little.
    h.nlmsg_len = length ? length : static_cast<uint32_t>(sizeof h + body.size());
    h.nlmsg_type = type;
    put(&h, sizeof h);
    // The body goes in without padding, so a body whose size is no multiple of four would misalign
    // a message put after it.
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
};

// The attribute's length covers its four-byte header and its payload but not the padding: an
// 18-byte name gives a length of 22 in a vector of 24 bytes. A nonzero length argument overrides
// the field alone.
std::vector<uint8_t> attr(uint16_t type, const void* p, size_t n, uint16_t length = 0) {
  nlattr a{static_cast<uint16_t>(length ? length : sizeof(nlattr) + n), type};
  std::vector<uint8_t> out(sizeof a);
  std::memcpy(out.data(), &a, sizeof a);
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
  while (out.size() % 4) out.push_back(0);
  return out;
}

// The fixed part of a socket's record, then its attributes back to back. They need no padding here
// because attr has already rounded each one up to four bytes.
std::vector<uint8_t> socketBody(uint32_t inode, std::initializer_list<std::vector<uint8_t>> attrs) {
  unix_diag_msg m{};
  m.udiag_family = AF_UNIX;
  m.udiag_ino = inode;
  std::vector<uint8_t> out(sizeof m);
  std::memcpy(out.data(), &m, sizeof m);
  for (const auto& a : attrs) out.insert(out.end(), a.begin(), a.end());
  return out;
}

TEST(XClient, DiagnosticsRead) {
  const uint32_t peer = 77;
  datagram d;
  // The 18 bytes are the 17 of the path and its terminating NUL, which must not end up in the
  // parsed name.
  d.message(SOCK_DIAG_BY_FAMILY, socketBody(10, {attr(UNIX_DIAG_NAME, "/tmp/.X11-unix/X0", 18)}));
  // Here the 18 bytes are a leading NUL, the mark of an abstract name, and the 17 of the text with
  // no terminator. The parsed name shows that NUL as "@".
  d.message(SOCK_DIAG_BY_FAMILY, socketBody(11, {attr(UNIX_DIAG_NAME, "\0/tmp/.X11-unix/X0", 18),
                                                 attr(UNIX_DIAG_PEER, &peer, sizeof peer)}));
  // An attribute the parser has no use for comes before the peer, so it must be stepped over by
  // its length rather than end the walk.
  d.message(SOCK_DIAG_BY_FAMILY, socketBody(12, {attr(UNIX_DIAG_RQLEN, "12345678", 8), attr(UNIX_DIAG_PEER, &peer, 4)}));
  std::vector<unixSocketInfo> got;
  auto r = parseUnixDiag(d.bytes, got);
  ASSERT_TRUE(r) << r.error().message();
  // False is success without the end of the dump: no NLMSG_DONE was among the three messages, so a
  // reader has to go on to the next datagram.
  EXPECT_FALSE(*r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].inode, 10u);
  EXPECT_EQ(got[0].name, "/tmp/.X11-unix/X0");
  EXPECT_EQ(got[0].peer, 0u);
  EXPECT_EQ(got[1].name, "@/tmp/.X11-unix/X0");
  EXPECT_EQ(got[1].peer, 77u);
  EXPECT_EQ(got[2].name, "");
  EXPECT_EQ(got[2].peer, 77u);

  datagram done;
  done.message(NLMSG_DONE, {0, 0, 0, 0});
  EXPECT_EQ(parseUnixDiag(done.bytes, got), true);

  // The kernel reports a refusal as a negated errno at the start of the error message's body.
  const int refused = -EPERM;
  std::vector<uint8_t> errBody(sizeof refused);
  std::memcpy(errBody.data(), &refused, sizeof refused);
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"refused", [&] { datagram e; e.message(NLMSG_ERROR, errBody); return e.bytes; }(),
       "the kernel's socket diagnostics: operation not permitted"},
      {"an error that is no errno",
       [] {
         // INT32_MIN has no positive counterpart in an int, so negating it to get an errno would
         // overflow. The expected text shows it reported as a protocol error instead.
         const int odd = INT32_MIN;
         std::vector<uint8_t> body(sizeof odd);
         std::memcpy(body.data(), &odd, sizeof odd);
         datagram e;
         e.message(NLMSG_ERROR, body);
         return e.bytes;
       }(),
       "the kernel's socket diagnostics: protocol error"},
      {"half a header", {1, 2, 3}, "a diagnostics message is cut short"},
      {"longer than it is", [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, {}, 400); return e.bytes; }(),
       "a diagnostics message is cut short"},
      {"shorter than a header", [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, {}, 3); return e.bytes; }(),
       "a diagnostics message is cut short"},
      {"no socket in it", [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, {1, 2, 3, 4}); return e.bytes; }(),
       "a socket's diagnostics are cut short"},
      {"attribute past the end",
       [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, socketBody(1, {attr(UNIX_DIAG_NAME, "ab", 2, 200)})); return e.bytes; }(),
       "a socket's attribute is cut short"},
      {"attribute shorter than its header",
       [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, socketBody(1, {attr(UNIX_DIAG_NAME, "", 0, 2)})); return e.bytes; }(),
       "a socket's attribute is cut short"},
      {"peer cut short",
       [] { datagram e; e.message(SOCK_DIAG_BY_FAMILY, socketBody(1, {attr(UNIX_DIAG_PEER, "ab", 2)})); return e.bytes; }(),
       "a socket's peer is cut short"},
  };
  for (const auto& c : cases) {
    std::vector<unixSocketInfo> none;
    auto bad = parseUnixDiag(c.bytes, none);
    // Has to be an ASSERT: the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(bad) << c.name;
    EXPECT_EQ(bad.error().message(), c.error) << c.name;
  }
}

TEST(XClient, Names) {
  EXPECT_TRUE(isXSocketName("/tmp/.X11-unix/X0", 0));
  EXPECT_TRUE(isXSocketName("@/tmp/.X11-unix/X12", 12));
  // The whole number has to match: "X12" begins with "X1" but is not display 1.
  EXPECT_FALSE(isXSocketName("/tmp/.X11-unix/X12", 1));
  EXPECT_FALSE(isXSocketName("/tmp/.X11-unix/X1x", 1));
  // A missing number must not be read as display 0.
  EXPECT_FALSE(isXSocketName("/tmp/.X11-unix/X", 0));
  EXPECT_FALSE(isXSocketName("/run/user/1000/wayland-0", 0));
  EXPECT_FALSE(isXSocketName("", 0));

  // Besides links of other kinds, these hold an empty inode, one with a stray letter, and the
  // largest value a uint32_t can take, which must still be accepted.
  const std::vector<std::string> links = {"socket:[123]", "/dev/null", "pipe:[55]", "socket:[]", "socket:[9x]",
                                          "socket:[4294967295]", "anon_inode:[eventpoll]"};
  EXPECT_EQ(socketInodes(links), (std::vector<uint32_t>{123, 4294967295u}));
}

// A listener named as an X display's (abstract, so that no real server's
// path is touched) and this process connected to it.
TEST(XClient, LiveConnection) {
  // Gives a number from 40000 to 59999, far above usual displays; the pid makes a clash between
  // test runs at the same time unlikely.
  const int display = 40000 + static_cast<int>(::getpid() % 20000);
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Copying from the second byte leaves the first one zero, which makes the address abstract.
  // Nothing is created in the file system, so nothing has to be removed afterwards.
  std::memcpy(sa.sun_path + 1, name.data(), name.size());
  // The exact length matters, since every byte counted belongs to an abstract name: sizeof sa
  // would bind a name with trailing NULs, which is a different one.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  uniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), len), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  auto before = connectedToX(::getpid(), display);
  if (!before) GTEST_SKIP() << "no Unix socket diagnostics here";
  // The process already holds a socket bound to the display's name, but listening there is not
  // being connected.
  EXPECT_FALSE(*before);

  uniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The backlog has room for one connection, so connect returns before anything accepts it and a
  // single thread can play both sides.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&sa), len), 0) << std::strerror(errno);
  uniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(connectedToX(::getpid(), display), true);
  EXPECT_EQ(connectedToX(::getpid(), display + 1), false);
  // An unknown process must give nullopt, not false, because talksToX falls back to the memory map
  // in that case. The number is far above the highest pid Linux hands out.
  EXPECT_EQ(connectedToX(2147483647, display), std::nullopt);  // no such process
}

TEST(XClient, ByTheirMap) {
  // A line of a memory map up to the directory's final slash; each case appends a file name to it.
  const std::string lib = "7f1c2a000000-7f1c2a00c000 r--p 00000000 fe:01 1234 /usr/lib/x86_64-linux-gnu/";
  struct {
    std::string maps;
    bool x;
  } cases[] = {
      {lib + "libxcb.so.1.1.0\n", true},
      {lib + "libSDL2-2.0.so.0\n" + lib + "libxcb.so.1.1.0\n" + lib + "libc.so.6\n", true},
      {lib + "libxcb.so", true},  // the last line, without its line feed
      {lib + "libxcb-shm.so.0.0.0\n" + lib + "libwayland-client.so.0\n", false},
      {lib + "libxcbfoo.so\n", false},
      {"", false},
  };
  // Names that merely start with libxcb, such as libxcb-shm.so, must not count, while the library
  // is found on any line, with or without a version after ".so".
  for (const auto& c : cases) EXPECT_EQ(mapsXcb(c.maps), c.x) << c.maps;
  // This test links libxcb; a process that is gone may be anything.
  EXPECT_TRUE(mayBeXClient(::getpid()));
  EXPECT_TRUE(mayBeXClient(2147483647));
}

}  // namespace
}  // namespace mossgrove

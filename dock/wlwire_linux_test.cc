// The wire layer: encoding, decoding, cutting the stream, errors and round trips.
#include "dock/wlwire_linux.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdlib>

namespace mossgrove::dock {
namespace {

// A context the test ends by hand.
struct manualContext : cancelContext {
  bool ended = false;
  bool done() const override { return ended; }
  Error err() const override { return Error("context canceled"); }
  using cancelContext::wait;
  // Waits at most two seconds, so an event that never comes fails the test instead of hanging it.
  // It does not look at ended; the code under test asks done() itself.
  short wait(int fd, short events, clock::time_point until) override {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, std::min(2000, pollTimeout(until) < 0 ? 2000 : pollTimeout(until))) > 0 ? p.revents : 0;
  }
};

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(WlEncode, Arguments) {
  std::vector<int> fds;
  // Even an empty string has its terminator: length 1, then four zero bytes, 16 bytes with the
  // header.
  EXPECT_EQ(wlEncode(3, 2, {std::string_view("")}, &fds),
            bytes({3, 0, 0, 0, 2, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  auto s = wlEncode(5, 0, {std::string_view("mossgrove-dock")}, &fds);
  // 8 for the header, 4 for the length, and 14 characters filled up to 16. The length field says
  // 15, as it counts the terminator but not the padding.
  ASSERT_EQ(s.size(), 28u);
  EXPECT_EQ(s[6], 28);
  EXPECT_EQ(s[8], 15);
  EXPECT_EQ(std::string(s.begin() + 12, s.begin() + 26), "mossgrove-dock");
  EXPECT_EQ(s[26], 0);
  EXPECT_EQ(s[27], 0);
  // The descriptor adds nothing to the bytes: the size is 8 + 4 + 4 = 16, and -2 directly follows
  // 9.
  auto withFd = wlEncode(7, 0, {uint32_t{9}, wlFD{42}, int32_t{-2}}, &fds);
  EXPECT_EQ(withFd, bytes({7, 0, 0, 0, 0, 0, 16, 0, 9, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}));
  EXPECT_EQ(fds, std::vector<int>{42});
}

TEST(WlArgs, Decoding) {
  // In order: 1, -1, "ab" with length 3 and one byte of padding, and a length of 0. That uses all
  // 20 bytes, so the next read is the first to fail.
  auto b = bytes({1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 3, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0});
  wlArgs a(b);
  EXPECT_EQ(a.uint32(), 1u);
  EXPECT_EQ(a.int32(), -1);
  EXPECT_EQ(a.string(), "ab");
  EXPECT_EQ(a.string(), "");  // length 0: empty, no error
  EXPECT_FALSE(a.err());
  EXPECT_EQ(a.uint32(), 0u);
  ASSERT_TRUE(a.err());
  EXPECT_EQ(a.err()->message(), "truncated Wayland event");

  // Length 5 needs 8 padded bytes and only 4 follow.
  auto shortString = bytes({5, 0, 0, 0, 'a', 'b', 'c', 'd'});
  wlArgs s(shortString);
  EXPECT_EQ(s.string(), "");
  ASSERT_TRUE(s.err());
  // Four bytes are still there; it is the recorded error that makes this 0.
  EXPECT_EQ(s.uint32(), 0u);  // nothing more is read after an error

  // The largest length, whose padded size must not wrap round to something that fits.
  auto noTerminatorRoom = bytes({0xff, 0xff, 0xff, 0xff});
  wlArgs huge(noTerminatorRoom);
  EXPECT_EQ(huge.string(), "");
  EXPECT_TRUE(huge.err());
}

// conn owns one end of the socket pair; the test plays the compositor on peer, which the
// destructor closes.
struct wirePair {
  int peer;
  std::unique_ptr<wlConn> conn;
  manualContext ctx;
  wirePair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    peer = sv[0];
    conn = std::make_unique<wlConn>(uniqueFd(sv[1]));
  }
  ~wirePair() { ::close(peer); }
  void write(const std::vector<uint8_t>& b) { ASSERT_EQ(::write(peer, b.data(), b.size()), (ssize_t)b.size()); }
};

TEST(WlConn, CuttingTheStream) {
  wirePair w;
  std::vector<wlMessage> got;
  uint32_t id = w.conn->newObject([&](const wlMessage& m) -> result<> {
    got.push_back(m);
    return {};
  });
  EXPECT_EQ(id, 2u);
  // Two events in one write, then one split across two writes, and one for
  // an object without a handler.
  w.write(bytes({2, 0, 0, 0, 3, 0, 8, 0, 2, 0, 0, 0, 1, 0, 12, 0, 7, 0, 0, 0, 9, 0, 0, 0, 0, 0, 8, 0}));
  // Six bytes are less than a header, so they stay pending while the three complete events before
  // them are cut.
  w.write(bytes({2, 0, 0, 0, 5, 0}));
  ASSERT_TRUE(w.conn->dispatch(w.ctx));
  ASSERT_TRUE(w.conn->dispatch(w.ctx));
  ASSERT_TRUE(w.conn->dispatch(w.ctx));  // the unhandled event is dropped
  // Completes the header with size 12 and adds the four argument bytes, so the fourth dispatch has
  // to join two reads.
  w.write(bytes({12, 0, 4, 0, 0, 0}));
  ASSERT_TRUE(w.conn->dispatch(w.ctx));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].opcode, 3);
  EXPECT_TRUE(got[0].args.empty());
  EXPECT_EQ(got[1].opcode, 1);
  EXPECT_EQ(got[1].args, bytes({7, 0, 0, 0}));
  EXPECT_EQ(got[2].opcode, 5);
  EXPECT_EQ(got[2].args, bytes({4, 0, 0, 0}));

  // A malformed header after a good event: the event first, then the loss.
  w.write(bytes({2, 0, 0, 0, 6, 0, 8, 0, 2, 0, 0, 0, 1, 0, 4, 0}));
  // The second header has size 4 and opcode 1, hence 0x40001 in the message. It is looked at only
  // by the next dispatch.
  ASSERT_TRUE(w.conn->dispatch(w.ctx));
  auto r = w.conn->dispatch(w.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "wayland connection lost: malformed message header 0x40001");
}

TEST(WlConn, EndErrorsAndCancellation) {
  {
    wirePair w;
    // A protocol error queued before the hang-up comes out first.
    w.write(bytes({1, 0, 0, 0, 0, 0, 24, 0, 5, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 'b', 'a', 'd', 0}));
    ::shutdown(w.peer, SHUT_WR);
    // The 24 bytes are the header, object 5, code 2, length 4 and "bad" with its zero.
    auto r = w.conn->dispatch(w.ctx);
    EXPECT_EQ(r.error().message(), "wayland protocol error on object 5 (code 2): bad");
    // A protocol error does not mark the connection as lost, so this dispatch goes on to read and
    // finds the end.
    r = w.conn->dispatch(w.ctx);
    EXPECT_EQ(r.error().message(), "wayland connection lost: EOF");
  }
  {
    wirePair w;
    w.write(bytes({1, 0, 0, 0, 0, 0, 12, 0, 5, 0, 0, 0}));  // error event cut short
    // The event holds the object but no code, so the second read in handleDisplay fails.
    EXPECT_EQ(w.conn->dispatch(w.ctx).error().message(), "truncated Wayland event");
    // The short event's size was right, so the stream is still in step and the next event is cut
    // normally.
    w.write(bytes({1, 0, 0, 0, 1, 0, 12, 0, 5, 0, 0, 0}));  // delete_id: ignored
    EXPECT_TRUE(w.conn->dispatch(w.ctx));
    EXPECT_EQ(w.conn->newObject(), 2u);  // ids only grow
  }
  {
    wirePair w;
    ::close(w.peer);
    // Gives the destructor a live descriptor to close in place of the one closed above.
    w.peer = ::eventfd(0, 0);
    w.conn->send(1, 0, {uint32_t{2}});  // fails: the peer is gone
    w.conn->send(1, 0, {uint32_t{3}});  // dropped
    // send only queues; this dispatch flushes before it waits, and that is where sendmsg meets the
    // closed peer.
    auto r = w.conn->dispatch(w.ctx);
    ASSERT_FALSE(r);
    // Only the prefix is compared, as the rest is the system's error text.
    EXPECT_TRUE(r.error().message().starts_with("wayland connection lost: ")) << r.error().message();
  }
  {
    wirePair w;
    w.ctx.ended = true;
    // The sync request still fits into the socket, so flush succeeds; dispatch then sees done()
    // before it waits for an answer.
    auto r = w.conn->roundtrip(w.ctx);
    EXPECT_EQ(r.error().message(), "context canceled");
  }
}

TEST(WlSocketPath, Rules) {
  const char* oldRuntime = getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate what getenv returned; afterwards
  // oldRuntime serves only to tell set from unset.
  std::string saved = oldRuntime ? oldRuntime : "";
  setenv("WAYLAND_DISPLAY", "/abs/wayland-9", 1);
  unsetenv("XDG_RUNTIME_DIR");
  // Works with XDG_RUNTIME_DIR unset, since an absolute name does not need it.
  EXPECT_EQ(*wlSocketPath(), "/abs/wayland-9");
  setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  EXPECT_EQ(wlSocketPath().error().message(), "XDG_RUNTIME_DIR is not set");
  setenv("XDG_RUNTIME_DIR", "/run//user/./1000/", 1);
  setenv("WAYLAND_DISPLAY", "../1000/wayland-1", 1);
  // The joined path is normalised: the double slash and the dot go, and ../1000 leads back into
  // the same directory.
  EXPECT_EQ(*wlSocketPath(), "/run/user/1000/wayland-1");
  setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  // The name is still relative, so it lands under a directory that does not exist and connect
  // fails.
  auto c = wlConn::dial();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "connect to Wayland display: no such file or directory");
  unsetenv("WAYLAND_DISPLAY");
  if (oldRuntime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

// Generated byte streams: the reader never crashes or reads out of bounds,
// and every dispatch either succeeds or fails with one of its errors.
TEST(WlConn, GeneratedStreams) {
  // A fixed seed gives the same streams on every run, so a failing round can be repeated.
  uint64_t seed = 99;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 300; ++round) {
    wirePair w;
    // Handlers cover ids 2 to 5, while the streams address 1 to 6: 1 reaches the display's handler
    // and 6 has none.
    for (uint32_t id = 2; id < 6; ++id) {
      w.conn->newObject([](const wlMessage& m) -> result<> {
        wlArgs a(m.args);
        a.string(), a.uint32(), a.string();
        if (a.err()) return fail(*a.err());
        return {};
      });
    }
    std::vector<uint8_t> stream;
    for (uint32_t k = next() % 6; k > 0; --k) {
      // About one size in five is 0 to 11, which gives malformed headers below 8 and unaligned
      // sizes above it; the others are multiples of 4 from 8 to 28.
      uint32_t size = next() % 5 == 0 ? next() % 12 : 8 + 4 * (next() % 6);
      uint32_t words[2] = {1 + next() % 6, size << 16 | (next() % 3)};
      stream.insert(stream.end(), reinterpret_cast<uint8_t*>(words), reinterpret_cast<uint8_t*>(words) + 8);
      for (uint32_t i = 8; i < size; ++i) stream.push_back(static_cast<uint8_t>(next() % 3 == 0 ? next() : next() % 8));
    }
    w.write(stream);
    ::shutdown(w.peer, SHUT_WR);
    bool lost = false;
    // A stream has at most five events, so 20 dispatches are enough to reach the end.
    for (int i = 0; i < 20 && !lost; ++i) {
      auto r = w.conn->dispatch(w.ctx);
      if (r) continue;
      const std::string& m = r.error().message();
      // Truncated arguments and protocol errors concern one event only, so the loop carries on
      // after them until the connection itself is lost.
      lost = m.starts_with("wayland connection lost: ");
      EXPECT_TRUE(lost || m == "truncated Wayland event" || m.starts_with("wayland protocol error on object ")) << m;
    }
    // At most six events, each taken by one dispatch, then the end.
    EXPECT_TRUE(lost) << "round " << round;
  }
}

}  // namespace
}  // namespace mossgrove::dock

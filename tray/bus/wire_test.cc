// Our D-Bus connection against a private dbus-daemon, and against a fake bus
// that breaks the protocol.
#include "tray/bus/wire.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "common/unix_socket.h"
#include "tests/private_bus.h"

namespace mossgrove {
namespace {

using namespace std::chrono_literals;
using clock = steadyClock;

class BusWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemon_ = new privateBus(); }
  static void TearDownTestSuite() { delete daemon_; }
  void SetUp() override { ASSERT_FALSE(daemon_->address().empty()) << "no dbus-daemon"; }
  static privateBus* daemon_;
};
privateBus* BusWire::daemon_ = nullptr;

TEST_F(BusWire, CallsAndErrorReplies) {
  auto w = daemon_->connect();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->uniqueName().starts_with(":"));
  auto id = w->callAndWait(busMessage::call(busDaemon, busDaemonPath, busDaemon, "GetId"));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->read().str().size(), 32u);
  busMessage owner = busMessage::call(busDaemon, busDaemonPath, busDaemon, "GetNameOwner");
  owner.write("s").str("org.example.Nobody");
  auto none = w->callAndWait(owner);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().errnum(), ENXIO) << none.error().message();
}

// Signals reach the subscriptions whose match they fit, while they last.
TEST_F(BusWire, Subscriptions) {
  auto a = daemon_->connect(), b = daemon_->connect();
  ASSERT_TRUE(a && b);
  std::vector<std::string> got;
  auto sub = std::make_unique<busWire::subscription>(
      a->subscribe(busMatch{b->uniqueName(), "/x", "org.example.Sig", "Said", "keep"},
                   [&](const busMessage& m) { got.emplace_back(m.read().str()); }));
  // AddMatch is in before what follows it on a's connection; a round trip
  // makes sure the bus has it before b speaks.
  ASSERT_TRUE(a->callAndWait(busMessage::call(busDaemon, busDaemonPath, busDaemon, "GetId")));
  for (const char* arg : {"drop", "keep"}) {
    busMessage s = busMessage::signal("/x", "org.example.Sig", "Said");
    s.write("s").str(arg);
    b->send(s);
  }
  EXPECT_TRUE(serveUntil({a.get(), b.get()}, [&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<std::string>{"keep"});
  sub.reset();
  busMessage s = busMessage::signal("/x", "org.example.Sig", "Said");
  s.write("s").str("keep");
  b->send(s);
  ASSERT_TRUE(b->callAndWait(busMessage::call(busDaemon, busDaemonPath, busDaemon, "GetId")));
  serveUntil({a.get()}, [&, until = clock::now() + 100ms] { return clock::now() > until; });
  EXPECT_EQ(got.size(), 1u) << "a signal after the subscription ended";
}

// A call that the peer never answers ends with an error reply of ours once
// its limit passes; the wire tells when to wake for it.
TEST_F(BusWire, CallsRunOutOfTime) {
  auto a = daemon_->connect(), silent = daemon_->connect();
  ASSERT_TRUE(a && silent);
  std::optional<busMessage> got;
  a->call(busMessage::call(silent->uniqueName(), "/", "org.example.X", "Wait"), [&](const busMessage& r) { got = r; },
          100ms);
  EXPECT_LE(a->wakeAt(), clock::now() + 100ms);
  EXPECT_TRUE(serveUntil({a.get()}, [&] { return got.has_value(); }));
  EXPECT_EQ(got->errorName, "org.freedesktop.DBus.Error.NoReply");
  EXPECT_EQ(busReplyError(*got).errnum(), ETIMEDOUT);
  EXPECT_EQ(a->wakeAt(), clock::time_point::max());
}

// A socket that accepts and never answers.
struct mute {
  std::string path = "/tmp/mossgrove-mute." + std::to_string(getpid());
  uniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  mute() {
    auto a = unixSocketAddress(path, false);
    ::unlink(path.c_str());
    if (::bind(fd.get(), a->get(), a->len) != 0 || ::listen(fd.get(), 4) != 0) fd.reset();
  }
  ~mute() { ::unlink(path.c_str()); }
};

TEST(BusWireConnect, DeadlineAndCancel) {
  mute m;
  ASSERT_TRUE(m.fd);
  auto late = busWire::connect("unix:path=" + m.path, clock::now() + 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().errnum(), ETIMEDOUT);
  uniqueFd cancel(::eventfd(1, EFD_CLOEXEC));
  const auto start = clock::now();
  auto canceled = busWire::connect("unix:path=" + m.path, clock::now() + 5s, cancel.get());
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().errnum(), ECANCELED);
  EXPECT_LT(clock::now() - start, 1s);
  auto nowhere = busWire::connect("unix:path=/nonexistent/bus", clock::now() + 1s);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().errnum(), ENOENT);
}

// A bus that answers Hello and then sends a message no bus would: the
// connection ends with why.
#ifdef MOSSGROVE_CHECK_SENT
// In the sanitizer build a message of ours whose body does not hold its
// signature stops the program where it is sent.
TEST(BusWireSent, ABodyThatBetraysItsSignatureStops) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
  uniqueFd peer(sv[1]);
  auto w = busWire::adopt(uniqueFd(sv[0]));
  busMessage m = busMessage::signal("/", "a.b", "C");
  m.write("s").i32(7);  // a number where a string is said to be
  EXPECT_DEATH(w->send(m), "a C of ours does not hold its signature \"s\"");
  busMessage good = busMessage::signal("/", "a.b", "C");
  good.write("s").str("fine");
  w->send(good);
}
#endif

TEST(BusWireConnect, MalformedMessageEndsTheConnection) {
  mute m;
  ASSERT_TRUE(m.fd);
  std::thread bus([&] {
    uniqueFd c(::accept4(m.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buf[4096];
    std::string in;
    while (in.find("BEGIN\r\n") == in.npos) {
      const ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      if (in.find("\r\n") != in.npos && in.find("OK") == in.npos) {
        writeAll(c.get(), "OK 0123456789abcdef0123456789abcdef\r\n");
        in += "OK";
      }
    }
    // The Hello reply, then a message of protocol version 2.
    busMessage hello;
    hello.kind = busKind::reply;
    hello.replySerial = 1;
    hello.write("s").str(":1.1");
    auto bytes = busEncode(hello, 1);
    auto bad = busEncode(busMessage::signal("/", "a.b", "C"), 2);
    bad[3] = 2;
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    writeAll(c.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    while (::recv(c.get(), buf, sizeof buf, 0) > 0) {
    }
  });
  auto w = busWire::connect("unix:path=" + m.path, clock::now() + 5s);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ((*w)->uniqueName(), ":1.1");
  result<> r;
  for (int i = 0; i < 100 && r; ++i) {
    pollfd p = (*w)->pollEntry();
    ::poll(&p, 1, 50);
    r = (*w)->dispatch();
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the bus sent a malformed message: a message of protocol version 2");
  w->reset();
  bus.join();
}

}  // namespace
}  // namespace mossgrove

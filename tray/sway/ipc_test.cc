// sway's IPC framing and answers, and one command against a fake sway.
#include "tray/sway/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "common/fd.h"

namespace mossgrove {
namespace {

std::span<const uint8_t, swayHeaderSize> headOf(const std::string& m) {
  return std::span<const uint8_t, swayHeaderSize>(reinterpret_cast<const uint8_t*>(m.data()), swayHeaderSize);
}

TEST(SwayIpc, MessageAndHeader) {
  const std::string m = swayMessage(swayRunCommand, "[pid=42] focus");
  ASSERT_EQ(m.size(), swayHeaderSize + 14);
  EXPECT_EQ(m.substr(0, 6), "i3-ipc");
  EXPECT_EQ(m.substr(swayHeaderSize), "[pid=42] focus");
  auto h = parseSwayHeader(headOf(m));
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->length, 14u);
  EXPECT_EQ(h->type, swayRunCommand);

  std::string other = m;
  other[0] = 'x';
  EXPECT_EQ(parseSwayHeader(headOf(other)).error().message(), "the socket's answer is not sway's");
  const std::string huge = swayMessage(swayRunCommand, std::string(swayMaxPayload + 1, ' '));
  EXPECT_EQ(parseSwayHeader(headOf(huge)).error().message(), "sway's answer is too long (65537 bytes)");
  EXPECT_TRUE(parseSwayHeader(headOf(swayMessage(1, std::string(swayMaxPayload, ' ')))));
}

TEST(SwayIpc, CommandAnswers) {
  struct {
    std::string json;
    bool ok, success;
    std::string error;
  } cases[] = {
      {R"([{"success":true}])", true, true, ""},
      {R"([ { "success": false, "parse_error": false, "error": "No matching node." } ])", true, false,
       "No matching node."},
      // Only the first command counts; members in any order; values of any kind.
      {R"([{"error":"x","n":[1,-2.5e3,0,{"a":null}],"success":false},{"success":true}])", true, false, "x"},
      {"[{\"success\":true, \"extra\": {\"deep\": [[[[\"\\\"\"]]]]}}]\n", true, true, ""},
      // Escapes decoded; the text kept to one line.
      {R"([{"success":false,"error":"caf\u00e9 \ud83c\udfae\nline \ud800 \/ \t\u0007\u0000!"}])",
       true, false, "caf\u00e9 \U0001F3AE line \uFFFD / \uFFFD!"},
      // Not a command's outcome.
      {"", false, false, ""},
      {"[]", false, false, ""},
      {"{\"success\":true}", false, false, ""},
      {"[{\"success\":1}]", false, false, ""},
      {"[{\"success\":true}] x", false, false, ""},
      {"[{\"success\":true}", false, false, ""},
      {"[{\"success\":true,}]", false, false, ""},
      {"[{\"success\":true,\"error\":\"open}]", false, false, ""},
      {"[{\"success\":true,\"error\":\"a\x01\"}]", false, false, ""},
      {"[{\"success\":true,\"error\":\"\\x\"}]", false, false, ""},
      {"[{\"success\":true,\"error\":\"\\u12\"}]", false, false, ""},
      {"[{\"success\":true,\"n\":01}]", false, false, ""},
      {"[{\"success\":true,\"n\":1.}]", false, false, ""},
      {"[{\"success\":true,\"n\":-}]", false, false, ""},
      {"[{\"success\":true,\"n\":" + std::string(100, '[') + std::string(100, ']') + "}]", false, false, ""},
  };
  for (const auto& c : cases) {
    auto r = parseSwayCommandAnswer(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) continue;
    EXPECT_EQ(r->success, c.success) << c.json;
    EXPECT_EQ(r->error, c.error) << c.json;
  }
  EXPECT_EQ(parseSwayCommandAnswer("[{\"error\":\"x\"}]").error().message(),
            "sway's answer says nothing of the command's outcome");
  EXPECT_EQ(parseSwayCommandAnswer(std::string(200, ' ') + std::string(70000, 'a')).error().message(),
            "sway's answer is not the JSON of a command's outcome");
}

// A fake sway on a socket of its own: serve gets each connection's socket.
class fakeSway {
 public:
  explicit fakeSway(std::function<void(int)> serve) {
    char dir[] = "/tmp/sway-ipc-test.XXXXXX";
    dir_ = ::mkdtemp(dir);
    path_ = dir_ + "/sway-ipc.sock";
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path_.c_str());
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listen_.get(), 4), 0);
    thread_ = std::thread([this, serve = std::move(serve)] {
      uniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c) serve(c.get());
    });
  }
  ~fakeSway() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  uniqueFd listen_;
  std::thread thread_;
};

// Reads one whole message: the header, then its payload.
std::string readMessage(int fd) {
  std::string m(swayHeaderSize, '\0');
  if (::recv(fd, m.data(), m.size(), MSG_WAITALL) != static_cast<ssize_t>(m.size())) return "";
  uint32_t length;
  std::memcpy(&length, m.data() + 6, sizeof length);
  std::string payload(length, '\0');
  if (length && ::recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return "";
  return m + payload;
}

TEST(SwayIpc, RunsOneCommand) {
  std::string got;
  fakeSway sway([&](int fd) {
    got = readMessage(fd);
    // An event first, as to a subscriber; it is skipped.
    std::string answer = swayMessage(0x80000004u, R"({"change":"focus"})");
    answer += swayMessage(swayRunCommand, R"([{"success":true}])");
    // In pieces, as a busy compositor may write it.
    for (size_t at = 0; at < answer.size(); at += 5) (void)!::write(fd, answer.data() + at, std::min<size_t>(5, answer.size() - at));
  });
  deadlineContext ctx(std::chrono::seconds(10));
  auto r = runSwayCommand(sway.path(), "[pid=42] focus", ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(got, swayMessage(swayRunCommand, "[pid=42] focus"));
}

TEST(SwayIpc, PeersThatAreNotSway) {
  struct {
    const char* name;
    std::function<void(int)> serve;
    std::string error;
  } cases[] = {
      {"closes", [](int fd) { readMessage(fd); }, "sway closed the connection before it answered"},
      {"half a header", [](int fd) { readMessage(fd); (void)!::write(fd, "i3-ipc\1", 7); },
       "sway closed the connection before it answered"},
      {"another protocol", [](int fd) { readMessage(fd); (void)!::write(fd, "HTTP/1.1 400 Bad\r\n\r\n", 20); },
       "the socket's answer is not sway's"},
      {"another type", [](int fd) { readMessage(fd); const std::string m = swayMessage(3, "[]"); (void)!::write(fd, m.data(), m.size()); },
       "sway answered with a message of type 3"},
      {"silent",
       [](int fd) {
         readMessage(fd);
         char c;
         (void)!::read(fd, &c, 1);  // until the client goes
       },
       "context deadline exceeded"},
  };
  for (auto& c : cases) {
    fakeSway sway(c.serve);
    deadlineContext ctx(std::chrono::milliseconds(c.error == "context deadline exceeded" ? 100 : 10000));
    auto r = runSwayCommand(sway.path(), "[pid=42] focus", ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  deadlineContext ctx(std::chrono::seconds(1));
  auto r = runSwayCommand("/nonexistent/sway-ipc.sock", "x", ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connecting to sway's socket \"/nonexistent/sway-ipc.sock\": no such file or directory");
}

// A socket that sends events without end never lets a read block: the
// deadline and the cancellation still end the command, on time.
TEST(SwayIpc, EventsWithoutEnd) {
  const auto chatter = [](int fd) {
    readMessage(fd);
    const std::string event = swayMessage(0x80000004u, R"({"change":"focus"})");
    std::string burst;
    for (int i = 0; i < 64; ++i) burst += event;
    while (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) > 0) {
    }
  };
  for (const bool cancel : {false, true}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    if (cancel) (void)!::write(p[1], "x", 1);  // SIGTERM seen through the signalfd, as it were
    fakeSway sway(chatter);
    deadlineContext ctx(cancel ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(200), realClock(),
                        p[0]);
    const auto start = std::chrono::steady_clock::now();
    auto r = runSwayCommand(sway.path(), "[pid=42] focus", ctx);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), cancel ? "context canceled" : "context deadline exceeded");
    EXPECT_LT(took, std::chrono::seconds(2)) << (cancel ? "canceled" : "deadline");
    ::close(p[0]);
    ::close(p[1]);
  }
}

}  // namespace
}  // namespace mossgrove

// Display names, the set-up request, and servers that refuse or never answer.
#include "common/x11_connect.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/fd.h"
#include "common/text.h"

namespace mossgrove {
namespace {

TEST(ParseLocalDisplay, Forms) {
  struct {
    const char* name;
    std::optional<localDisplay> want;
  } cases[] = {
      {":0", localDisplay{0, 0}},       {":12.1", localDisplay{12, 1}}, {"unix:3", localDisplay{3, 0}},
      {"unix:3.2", localDisplay{3, 2}}, {"", std::nullopt},             {":", std::nullopt},
      {":1.", std::nullopt},            {":x", std::nullopt},           {"localhost:10.0", std::nullopt},
      {"/tmp/launch:0", std::nullopt},  {":-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLocalDisplay(c.name), c.want) << c.name;
}

TEST(SetupRequest, PadsNameAndData) {
  auto r = setupRequest("MIT-MAGIC-COOKIE-1", std::string(16, 'k'));
  ASSERT_EQ(r.size(), 12u + 20 + 16);
  EXPECT_EQ(r[0], 'l');
  uint16_t fields[4];
  std::memcpy(fields, &r[2], sizeof fields);
  EXPECT_EQ(fields[0], 11);
  EXPECT_EQ(fields[2], 18);
  EXPECT_EQ(fields[3], 16);
  EXPECT_EQ(r[12 + 18], 0);
  EXPECT_EQ(r[32], 'k');
  EXPECT_EQ(setupRequest("", "").size(), 12u);
}

// A server on the abstract socket of a display number no real one uses; it
// reads the greeting and answers with reply (or never, when it is empty);
// then, when given, answers the first request with then.
class fakeServer {
 public:
  explicit fakeServer(std::vector<uint8_t> reply, std::vector<uint8_t> then = {})
      : number_(40000 + getpid() % 20000) {
    listen_ = uniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = strf("/tmp/.X11-unix/X%d", number_);
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listen_.get(), 1), 0);
    th_ = std::thread([this, reply = std::move(reply), then = std::move(then)] {
      uniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buf[256];
      (void)!::read(c.get(), buf, sizeof buf);
      if (!reply.empty()) (void)!::write(c.get(), reply.data(), reply.size());
      if (!then.empty() && ::read(c.get(), buf, 4) == 4) (void)!::write(c.get(), then.data(), then.size());
      // Held open until the client gives up.
      while (::read(c.get(), buf, sizeof buf) > 0) {
      }
    });
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
    ::setenv("DISPLAY", strf(":%d.0", number_).c_str(), 1);
  }
  ~fakeServer() {
    th_.join();
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }

 private:
  int number_;
  std::optional<std::string> display_;
  uniqueFd listen_;
  std::thread th_;
};

TEST(ConnectWithin, Refused) {
  const char reason[] = "No protocol\n";
  std::vector<uint8_t> reply(8 + 16);
  const uint8_t head[] = {0, 14, 11, 0, 0, 0, 4, 0};
  std::memcpy(reply.data(), head, sizeof head);
  std::memcpy(reply.data() + 8, reason, sizeof reason - 1);
  {
    fakeServer server(reply);
    deadlineContext ctx(std::chrono::seconds(5));
    int screen = -1;
    auto conn = connectX11Within(ctx, &screen);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().message().find("the X server refused the connection: \"No protocol"), std::string::npos)
        << conn.error().message();
  }
}

// The answer read on our own socket is libxcb's, and the socket becomes its
// connection: a request goes to the server and its reply comes back with
// the sequence numbers in step.
TEST(ConnectWithin, AcceptedAndHandedToLibxcb) {
  std::vector<uint8_t> answer(8 + 32 + 4 + 8 + 40 + 8 + 24);
  const auto put = [&](size_t at, uint32_t v, size_t n) { std::memcpy(&answer[at], &v, n); };
  answer[0] = 1;                                                  // success
  put(2, 11, 2);                                                  // protocol 11.0
  put(6, static_cast<uint32_t>((answer.size() - 8) / 4), 2);      // length
  put(12, 0x200000, 4), put(16, 0x1FFFFF, 4);                     // resource ids
  put(24, 4, 2), put(26, 65535, 2);                               // vendor length, request length
  answer[28] = 1, answer[29] = 1;                                 // one screen, one pixmap format
  answer[34] = 8, answer[35] = 255;                               // keycodes
  std::memcpy(&answer[40], "fake", 4);
  answer[44] = 24, answer[45] = 32, answer[46] = 32;              // the format
  put(52, 0x100, 4);                                              // the screen's root
  put(72, 1280, 2), put(74, 720, 2), put(84, 0x21, 4);            // its size and root visual
  answer[90] = 24, answer[91] = 1;                                // root depth, one depth
  answer[92] = 24, put(94, 1, 2);                                 // depth 24, one visual
  put(100, 0x21, 4), answer[104] = 4, answer[105] = 8;            // TrueColor
  put(108, 0xFF0000, 4), put(112, 0xFF00, 4), put(116, 0xFF, 4);
  std::vector<uint8_t> focus(32);
  focus[0] = 1, focus[1] = 1, focus[2] = 1;                       // the reply to request 1
  const uint32_t window = 0x42;
  std::memcpy(&focus[8], &window, 4);
  fakeServer server(answer, focus);
  deadlineContext ctx(std::chrono::seconds(5));
  int screen = -1;
  auto conn = connectX11Within(ctx, &screen);
  ASSERT_TRUE(conn) << conn.error().message();
  xcb_connection_t* c = conn->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  ASSERT_EQ(setup->length, (answer.size() - 8) / 4);
  EXPECT_EQ(std::memcmp(setup, answer.data(), answer.size()), 0);
  EXPECT_EQ(xcb_setup_roots_iterator(setup).data->root, 0x100u);
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->focus, 0x42u);
  std::free(reply);
  conn->reset();  // the server's thread ends with the connection
}

TEST(ConnectWithin, ServerNeverAnswers) {
  fakeServer server({});
  deadlineContext ctx(std::chrono::milliseconds(50));
  int screen = -1;
  auto conn = connectX11Within(ctx, &screen);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("deadline exceeded"), std::string::npos) << conn.error().message();
}

}  // namespace
}  // namespace mossgrove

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
// reads the greeting and answers with reply (or never, when it is empty).
class fakeServer {
 public:
  explicit fakeServer(std::vector<uint8_t> reply) : number_(40000 + getpid() % 20000) {
    listen_ = uniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = strf("/tmp/.X11-unix/X%d", number_);
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listen_.get(), 1), 0);
    th_ = std::thread([this, reply = std::move(reply)] {
      uniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buf[256];
      (void)!::read(c.get(), buf, sizeof buf);
      if (!reply.empty()) (void)!::write(c.get(), reply.data(), reply.size());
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

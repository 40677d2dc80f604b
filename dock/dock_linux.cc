// Backend choice and the cancellation context.
#include "dock/dock_linux.h"

#include <cerrno>
#include <cstdlib>

#include "dock/wayland_linux.h"
#include "dock/x11_linux.h"

namespace mossgrove::dock {

namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

result<runContext> runContext::create(int input) {
  auto s = signalCatcher::create({SIGINT, SIGTERM});
  if (!s) return fail(s.error());
  return runContext(std::move(*s), input);
}

short runContext::wait(int fd, short events) {
  while (!done_) {
    pollfd fds[3] = {
        {fd, events, 0},
        {signals_.fd(), POLLIN, 0},
        {input_, POLLIN, 0},
    };
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      done_ = true;
      break;
    }
    if (fds[1].revents && signals_.take() != 0) done_ = true;
    if (fds[2].revents) {
      char buf[4096];
      ssize_t r = ::read(input_, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        done_ = true;
        input_ = -1;  // poll ignores negative descriptors
      }
    }
    if (fd >= 0 && fds[0].revents) return fds[0].revents;
  }
  return 0;
}

short deadlineContext::wait(int fd, short events) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return 0;
  }
}

result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report) {
  if (envSet("WAYLAND_DISPLAY")) return reserveWayland(ctx, cfg, report);
  if (envSet("DISPLAY")) return reserveX11(ctx, cfg, report);
  return fail(unsupported("neither WAYLAND_DISPLAY nor DISPLAY is set"));
}

}  // namespace mossgrove::dock

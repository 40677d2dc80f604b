// Backend choice and the cancellation context.
#include "dock/dock_linux.h"

#include <cerrno>
#include <cstdlib>

#include "dock/x11_linux.h"

namespace mossgrove::dock {

namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

result<cancelContext> cancelContext::create(int input) {
  auto s = signalCatcher::create({SIGINT, SIGTERM});
  if (!s) return fail(s.error());
  return cancelContext(std::move(*s), input);
}

short cancelContext::wait(int fd, short events, int timeoutMs) {
  while (!done_) {
    pollfd fds[3] = {
        {fd, events, 0},
        {signals_.fd(), POLLIN, 0},
        {input_, POLLIN, 0},
    };
    int n = ::poll(fds, 3, timeoutMs);
    if (n < 0) {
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
    if (n == 0) return 0;
  }
  return 0;
}

result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report) {
  if (envSet("WAYLAND_DISPLAY")) {
    return fail(unsupported("the Wayland backend is not available yet"));
  }
  if (envSet("DISPLAY")) return reserveX11(ctx, cfg, report);
  return fail(unsupported("neither WAYLAND_DISPLAY nor DISPLAY is set"));
}

}  // namespace mossgrove::dock

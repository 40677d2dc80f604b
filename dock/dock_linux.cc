// Backend choice and the cancellation context.
#include "dock/dock_linux.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "dock/wayland_linux.h"
#include "dock/x11_linux.h"

namespace mossgrove::dock {

result<runContext> runContext::create(int input, loopClock& time) {
  auto s = signalCatcher::create({SIGINT, SIGTERM});
  if (!s) return fail(s.error());
  return runContext(std::move(*s), input, time);
}

// Returns fd's events, or 0 once until passes or the run is done. Input bytes and interrupted
// polls go round the loop again with the same absolute until, so they do not lengthen the wait.
short runContext::wait(int fd, short events, clock::time_point until) {
  while (!done_) {
    pollfd fds[3] = {
        {fd, events, 0},
        {signals_.fd(), POLLIN, 0},
        {input_, POLLIN, 0},
    };
    int n = time_->wait(fds, 3, until);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Another poll failure would likely repeat at once, so it ends the run instead of looping.
      done_ = true;
      break;
    }
    // Signals and input are handled before fd, but an event on fd in the same round is still
    // returned below, even though done() is then already true.
    if (fds[1].revents && signals_.take() != 0) done_ = true;
    if (fds[2].revents) {
      char buf[4096];
      // The bytes must be taken out, or poll would report the input as readable again at once.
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

cancelContext::clock::time_point graceContext::end() const {
  // The grace starts at the first call that sees the inner context done, not at the moment it
  // became so. The stored time then stays fixed, so repeated calls cannot push it back.
  if (end_ == clock::time_point::max() && inner_.done()) end_ = time_.now() + grace_;
  return end_;
}

bool graceContext::done() const { return time_.now() >= end(); }

short graceContext::wait(int fd, short events, clock::time_point until) {
  if (!inner_.done()) {
    const short r = inner_.wait(fd, events, until);
    // A 0 may mean that until passed or that the inner context ended during the wait; only the
    // second goes on into the grace.
    if (r != 0 || !inner_.done()) return r;
  }
  // Rounded up, because 0.4 ms cut to 0 would end the wait while done() is still false.
  deadlineContext rest(std::chrono::ceil<std::chrono::milliseconds>(end() - time_.now()), time_);
  return rest.wait(fd, events, until);
}

std::string monitorNameWithin(cancelContext& ctx, const rect& r, std::chrono::milliseconds limit) {
  if (!envSet("DISPLAY")) return "";
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "";
  uniqueFd in(sv[0]), out(sv[1]);
  // libxcb blocks where no cancellation reaches, so the lookup runs apart and
  // is left behind when it takes too long; its send then fails harmlessly.
  try {
    // The thread may outlive this call, so it owns its end of the socket and a copy of r. Closing
    // that end when it finishes is what tells the reader the name is complete.
    std::thread([writer = std::move(out), r] {
      const std::string name = x11MonitorName(r);
      (void)!::send(writer.get(), name.data(), name.size(), MSG_NOSIGNAL);
    }).detach();
  } catch (const std::system_error&) {
    return "";
  }
  // One absolute deadline covers all the reads, so a name arriving in pieces gets no extra time.
  const auto until = ctx.now() + limit;
  std::string name;
  while (!ctx.done()) {
    if (ctx.wait(in.get(), POLLIN, until) == 0) break;
    char buf[256];
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    // Only the end of the stream yields a name; a timeout or cancellation drops any part already
    // read.
    if (n == 0) return name;
    if (n < 0 && errno != EINTR) break;
    if (n > 0) name.append(buf, static_cast<size_t>(n));
  }
  return "";
}

result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report) {
  if (envSet("WAYLAND_DISPLAY")) {
    // Xwayland names its monitors after the outputs: the name picks the output
    // and lets the zone follow that output's own size.
    const std::string name = monitorNameWithin(ctx, cfg.monitor, std::chrono::milliseconds(300));
    return reserveWayland(ctx, cfg, name, report);
  }
  if (envSet("DISPLAY")) return reserveX11(ctx, cfg, report);
  return fail(unsupported("neither WAYLAND_DISPLAY nor DISPLAY is set"));
}

}  // namespace mossgrove::dock

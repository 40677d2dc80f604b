// The contexts every backend's waits end with: the run's and the grace after it.
#include "dock/backend.h"

#include <unistd.h>

#include <cerrno>

namespace mossgrove::dock {

// Signals and the watched input's end latch a runContext's done_; a graceContext wraps another
// context and, once that is done, goes on waiting until its own deadline.
result<runContext> runContext::create(int input, loopClock& time) {
  auto s = signalCatcher::create({SIGINT, SIGTERM});
  if (!s) return fail(s.error());
  return runContext(std::move(*s), input, time);
}

short runContext::wait(int fd, short events, clock::time_point until) {
  while (!done_) {
    pollfd fds[3] = {
        {fd, events, 0},
        {signals_.fd(), POLLIN, 0},
        {input_, POLLIN, 0},
    };
    int n = time_->wait(fds, 3, until);
    // Zero also means done, so callers tell a timeout apart by asking done().
    if (n == 0) return 0;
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
    // Checked even when this round set done_, so an event that arrived together with the
    // cancellation is still delivered.
    if (fd >= 0 && fds[0].revents) return fds[0].revents;
  }
  return 0;
}

cancelContext::clock::time_point graceContext::end() const {
  // Fixed once, by the first call that sees the inner context done; until then the maximum keeps
  // done() false.
  if (end_ == clock::time_point::max() && inner_.done()) end_ = time_.now() + grace_;
  return end_;
}

bool graceContext::done() const { return time_.now() >= end(); }

short graceContext::wait(int fd, short events, clock::time_point until) {
  if (!inner_.done()) {
    const short r = inner_.wait(fd, events, until);
    if (r != 0 || !inner_.done()) return r;
  }
  // Rounded up, so that 0.4 ms left becomes 1 ms and the wait does not give up before end().
  deadlineContext rest(std::chrono::ceil<std::chrono::milliseconds>(end() - time_.now()), time_);
  return rest.wait(fd, events, until);
}

}  // namespace mossgrove::dock

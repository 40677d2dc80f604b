// Waits that end when their context does: cancellation and deadlines.
#include "common/cancel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace mossgrove {

// Polls fd and cancelFd_ together, never past deadline_. sendWithin and readWithin drop the result
// and ask ctx again on their next pass.
short deadlineContext::wait(int fd, short events, clock::time_point until) {
  until = std::min(until, deadline_);
  for (;;) {
    // poll skips negative descriptors, so either one may be -1.
    pollfd p[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}};
    int n = time_.wait(p, 2, until);
    // Cancellation wins when both are ready, and canceled_ is never reset.
    if (n > 0 && p[1].revents) {
      canceled_ = true;
      return 0;
    }
    if (n > 0) return p[0].revents;
    // After a signal the wait resumes with the same absolute until, so interruptions don't
    // lengthen it.
    if (n == 0 || errno != EINTR) return 0;
  }
}

Error canceledError() { return Error("context canceled", errorKind::failed, ECANCELED); }
Error deadlineError() { return Error("context deadline exceeded", errorKind::failed, ETIMEDOUT); }

result<> sendWithin(int fd, std::string_view s, cancelContext& ctx) {
  while (!s.empty()) {
    if (ctx.done()) return fail(ctx.err());
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // The socket may take only part: of 10 bytes with 4 sent, 6 stay for the next pass.
      s.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(errnoError(errno));
    ctx.wait(fd, POLLOUT);
  }
  return {};
}

result<size_t> readWithin(int fd, std::span<uint8_t> out, cancelContext& ctx) {
  for (;;) {
    // Looked at on every pass: a peer that never stops sending never lets a
    // read block.
    if (ctx.doneNow()) return fail(ctx.err());
    const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(errnoError(errno));
    ctx.wait(fd, POLLIN);
  }
}

}  // namespace mossgrove

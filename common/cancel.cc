// Waits that end when their context does: cancellation and deadlines.
#include "common/cancel.h"

#include <algorithm>
#include <cerrno>

namespace mossgrove {

short deadlineContext::wait(int fd, short events, clock::time_point until) {
  until = std::min(until, deadline_);
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}};
    int n = time_.wait(p, 2, until);
    if (n > 0 && p[1].revents) {
      canceled_ = true;
      return 0;
    }
    if (n > 0) return p[0].revents;
    if (n == 0 || errno != EINTR) return 0;
  }
}

}  // namespace mossgrove

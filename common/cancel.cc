// Waits that end when their context does: cancellation and deadlines.
#include "common/cancel.h"

#include <algorithm>
#include <cerrno>

namespace mossgrove {

short deadlineContext::wait(int fd, short events, clock::time_point until) {
  until = std::min(until, deadline_);
  for (;;) {
    pollfd p{fd, events, 0};
    int n = time_.wait(&p, 1, until);
    if (n > 0) return p.revents;
    if (n == 0 || errno != EINTR) return 0;
  }
}

}  // namespace mossgrove

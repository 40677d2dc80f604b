// The loops' time: what now is, and the wait for descriptors until a deadline.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>

namespace mossgrove {

// The one clock the loops and their deadlines are measured in.
using steadyClock = std::chrono::steady_clock;
using steadyTime = steadyClock::time_point;

// Milliseconds from now until t for poll: -1 for never (time_point::max()),
// 0 once passed.
int pollTimeout(steadyTime t);

// A loop asks its clock for the time and waits through it, so that tests can
// drive the time by hand.
class loopClock {
 public:
  virtual ~loopClock() = default;
  virtual steadyTime now() = 0;
  // poll(2) over fds until the deadline (time_point::max(): none).
  virtual int wait(pollfd* fds, size_t n, steadyTime deadline) = 0;
};

// The steady clock and poll(2).
loopClock& realClock();

}  // namespace mossgrove

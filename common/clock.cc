// The real loop clock and poll timeouts.
#include "common/clock.h"

#include <algorithm>
#include <cstdint>

namespace mossgrove {

int pollTimeout(steadyTime t) {
  if (t == steadyTime::max()) return -1;
  // Rounded up: with 0.3 ms left poll gets 1, where 0 would return at once and keep a loop
  // spinning until t.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - steadyClock::now()).count();
  // A passed t gives 0, since poll takes a negative timeout as endless.
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

namespace {

class realLoopClock : public loopClock {
 public:
  steadyTime now() override { return steadyClock::now(); }
  int wait(pollfd* fds, size_t n, steadyTime deadline) override {
    return ::poll(fds, static_cast<nfds_t>(n), pollTimeout(deadline));
  }
};

}  // namespace

loopClock& realClock() {
  static realLoopClock c;
  return c;
}

}  // namespace mossgrove

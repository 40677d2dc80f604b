// A loop clock moved by hand, for tests of loops that wait on time (the
// tray's session, the dock's cancellation contexts).
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"

namespace mossgrove {

// Time that moves only when told. A wait whose deadline has come returns at
// once; otherwise it waits for a descriptor or for the time to be moved.
class manualClock : public loopClock {
 public:
  steadyTime now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  int wait(pollfd* fds, size_t n, steadyTime deadline) override {
    std::vector<pollfd> all(fds, fds + n);
    all.push_back({moved_.get(), POLLIN, 0});
    int r = ::poll(all.data(), all.size(), 0);
    if (r == 0 && now() < deadline) {
      {
        std::lock_guard l(mu_);
        idle_ = true;
      }
      idleCv_.notify_all();
      r = ::poll(all.data(), all.size(), -1);
    }
    {
      std::lock_guard l(mu_);
      idle_ = false;
    }
    uint64_t ticks;
    if (all.back().revents) (void)!read(moved_.get(), &ticks, sizeof ticks);
    for (size_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    return r < 0 ? r : r - (all.back().revents ? 1 : 0);
  }
  // Waits (5 s at most) until the loop waits with nothing to do: whatever
  // it had read is handled.
  bool waitIdle() {
    std::unique_lock l(mu_);
    return idleCv_.wait_for(l, std::chrono::seconds(5), [&] { return idle_; });
  }
  // Moves the time on, from any thread, and wakes the waiting loop.
  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard l(mu_);
      now_ += d;
    }
    const uint64_t one = 1;
    (void)!write(moved_.get(), &one, sizeof one);
  }

 private:
  std::mutex mu_;
  std::condition_variable idleCv_;
  bool idle_ = false;
  steadyTime now_ = steadyTime(std::chrono::hours(1));
  uniqueFd moved_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

}  // namespace mossgrove

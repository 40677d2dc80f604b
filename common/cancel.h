// Waits that end when their context does: cancellation and deadlines.
#pragma once

#include <poll.h>

#include <chrono>

#include "common/clock.h"
#include "common/error.h"

namespace mossgrove {

// What a backend waits on besides its own descriptor; once done it stays so.
class cancelContext {
 public:
  virtual ~cancelContext() = default;
  virtual bool done() const = 0;
  // Why it ended: "context canceled" or "context deadline exceeded".
  virtual Error err() const = 0;
  using clock = std::chrono::steady_clock;
  // The time its waits are measured in.
  virtual clock::time_point now() const { return clock::now(); }
  // Waits until fd (if >= 0) has one of events, the context is done or until
  // has passed. Gives fd's revents; 0 once done or out of time.
  virtual short wait(int fd, short events, clock::time_point until) = 0;
  short wait(int fd, short events) { return wait(fd, events, clock::time_point::max()); }
  // Whether it is done, its cancellation looked at without waiting: for
  // each pass of a loop that a peer can keep busy without ever blocking.
  bool doneNow() {
    if (!done()) wait(-1, 0, now());
    return done();
  }
};

// Done once a time limit has passed, or once cancelFd (when given: a
// signalfd, say) is seen readable in a wait; it is not read.
class deadlineContext : public cancelContext {
 public:
  explicit deadlineContext(std::chrono::milliseconds limit, loopClock& time = realClock(), int cancelFd = -1)
      : time_(time), deadline_(time.now() + limit), cancelFd_(cancelFd) {}
  bool done() const override { return canceled_ || time_.now() >= deadline_; }
  clock::time_point now() const override { return time_.now(); }
  Error err() const override { return Error(canceled_ ? "context canceled" : "context deadline exceeded"); }
  bool canceled() const { return canceled_; }
  using cancelContext::wait;
  short wait(int fd, short events, clock::time_point until) override;

 private:
  loopClock& time_;
  clock::time_point deadline_;
  int cancelFd_;
  bool canceled_ = false;
};

}  // namespace mossgrove

// Waits that end when their context does: cancellation and deadlines.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"

namespace mossgrove {

// The two ends of a wait, with the error numbers a caller tells them by.
Error canceledError();
Error deadlineError();

// What a backend waits on besides its own descriptor; once done it stays so.
class cancelContext {
 public:
  virtual ~cancelContext() = default;
  virtual bool done() const = 0;
  // Why it ended: "context canceled" (ECANCELED) or "context deadline
  // exceeded" (ETIMEDOUT), as canceledError and deadlineError give them.
  virtual Error err() const = 0;
  using clock = steadyClock;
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
  Error err() const override { return canceled_ ? canceledError() : deadlineError(); }
  bool canceled() const { return canceled_; }
  using cancelContext::wait;
  short wait(int fd, short events, clock::time_point until) override;

 private:
  loopClock& time_;
  clock::time_point deadline_;
  int cancelFd_;
  bool canceled_ = false;
};

// Sends all of s on the non-blocking socket fd, waiting within ctx.
result<> sendWithin(int fd, std::string_view s, cancelContext& ctx);
// Reads into out what fd (non-blocking) has, waiting within ctx until
// something came: how much, 0 at the end of the stream.
result<size_t> readWithin(int fd, std::span<uint8_t> out, cancelContext& ctx);

}  // namespace mossgrove

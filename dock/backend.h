// What every backend shares: the configuration, the report of the band,
// and the contexts that its waits end with.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

#include "common/cancel.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/signals.h"
#include "dock/geometry.h"

namespace mossgrove::dock {

struct config {
  dock::edge edge = edgeTop;
  int64_t thickness = 0;
  rect monitor;
  uint32_t overlay = 0;  // the window to mark; 0 means reservation mode
};

// Called once the band is in place, in the monitor's coordinates.
using reportFn = std::function<void(const rect&)>;

// The contexts below tell the time and wait through a loop clock (the real
// one unless a test moves one by hand); until and deadlines are its times.

// The run's context: done on the first of SIGINT, SIGTERM, end of (or an
// error on) the watched input, or cancel().
class runContext : public cancelContext {
 public:
  // Catches SIGINT and SIGTERM until destruction; input is the descriptor
  // whose end cancels (-1 for none). Its bytes are read and thrown away.
  static result<runContext> create(int input, loopClock& time = realClock());

  bool done() const override { return done_; }
  Error err() const override { return Error("context canceled"); }
  clock::time_point now() const override { return time_->now(); }
  using cancelContext::wait;
  short wait(int fd, short events, clock::time_point until) override;
  void cancel() { done_ = true; }

 private:
  runContext(signalCatcher s, int input, loopClock& time) : signals_(std::move(s)), input_(input), time_(&time) {}
  signalCatcher signals_;
  int input_;
  loopClock* time_;
  bool done_ = false;
};

// Done a grace period after the inner context is: set-up that the server
// answers goes through (so that an input closed at once still gets its band
// line or its error), and set-up that it does not answer cannot hold the run.
class graceContext : public cancelContext {
 public:
  graceContext(cancelContext& inner, std::chrono::milliseconds grace, loopClock& time = realClock())
      : inner_(inner), grace_(grace), time_(time) {}
  bool done() const override;
  Error err() const override { return inner_.err(); }
  clock::time_point now() const override { return time_.now(); }
  using cancelContext::wait;
  short wait(int fd, short events, clock::time_point until) override;

 private:
  // When the inner context was first seen done, plus the grace.
  clock::time_point end() const;
  cancelContext& inner_;
  std::chrono::milliseconds grace_;
  loopClock& time_;
  mutable clock::time_point end_ = clock::time_point::max();
};

}  // namespace mossgrove::dock

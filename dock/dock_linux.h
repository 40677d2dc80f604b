// Picking a backend, and the cancellation that every backend waits on.
#pragma once

#include <poll.h>

#include <functional>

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

// Done on the first of: SIGINT, SIGTERM, end of (or an error on) the watched
// input. Backends wait on it together with their own descriptor.
class cancelContext {
 public:
  // Catches SIGINT and SIGTERM until destruction; input is the descriptor
  // whose end cancels (-1 for none). Its bytes are read and thrown away.
  static result<cancelContext> create(int input);

  bool done() const { return done_; }
  void cancel() { done_ = true; }

  // Waits until fd (if >= 0) has one of events, the context is done, or
  // timeoutMs passes (-1: no limit). Gives fd's revents, 0 when fd is not
  // ready.
  short wait(int fd, short events, int timeoutMs);

 private:
  explicit cancelContext(signalCatcher s, int input) : signals_(std::move(s)), input_(input) {}
  signalCatcher signals_;
  int input_;
  bool done_ = false;
};

// Runs the Wayland backend when WAYLAND_DISPLAY is set, else the X11 one when
// DISPLAY is set.
result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report);

}  // namespace mossgrove::dock

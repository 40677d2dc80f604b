// Signals delivered through a signalfd instead of handlers.
#pragma once

#include <signal.h>

#include <initializer_list>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {

// Blocks the given signals for this thread (and threads it starts later) and
// reads them from a non-blocking signalfd. On destruction, pending ones are
// drained (absorbed) and the previous mask comes back, so the signals get
// their default action again.
class signalCatcher {
 public:
  static result<signalCatcher> create(std::initializer_list<int> signals);
  signalCatcher(signalCatcher&&) noexcept;
  signalCatcher& operator=(signalCatcher&&) = delete;
  ~signalCatcher();

  int fd() const { return fd_.get(); }
  // Reads one pending signal; 0 when none is pending.
  int take();

 private:
  signalCatcher() = default;
  uniqueFd fd_;
  sigset_t old_{};
  bool active_ = false;
};

}  // namespace mossgrove

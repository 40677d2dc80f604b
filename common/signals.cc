// signalfd-based signal catching.
#include "common/signals.h"

#include <sys/signalfd.h>

#include <cerrno>

namespace mossgrove {

// Blocks the signals first and then opens a descriptor that reports them, so none slips through to
// its default action in between. take reads them one at a time, and the destructor drains what is
// left before restoring the mask.
result<signalCatcher> signalCatcher::create(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  signalCatcher c;
  if (int e = pthread_sigmask(SIG_BLOCK, &set, &c.old_); e != 0) return fail(wrap("block signals", errnoError(e)));
  // Set before signalfd can fail, so that the destructor restores the mask on that path too.
  c.active_ = true;
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return fail(wrap("signalfd", errnoError(errno)));
  c.fd_.reset(fd);
  return c;
}

signalCatcher::signalCatcher(signalCatcher&& o) noexcept
    : fd_(std::move(o.fd_)), old_(o.old_), active_(std::exchange(o.active_, false)) {}

signalCatcher::~signalCatcher() {
  if (!active_) return;
  // Draining comes first: a signal still pending when unblocked would be delivered.
  while (take() != 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int signalCatcher::take() {
  if (!fd_) return 0;
  signalfd_siginfo info;
  ssize_t n;
  do {
    n = ::read(fd_.get(), &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace mossgrove

// An LD_PRELOAD shim for fault injection: the call named by MOSSGROVE_FAULT
// fails with EMFILE (or the errno in MOSSGROVE_FAULT_ERRNO), every time.
#include <dlfcn.h>
#include <poll.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(const char* name) {
  const char* f = std::getenv("MOSSGROVE_FAULT");
  if (!f || std::strcmp(f, name) != 0) return false;
  const char* e = std::getenv("MOSSGROVE_FAULT_ERRNO");
  errno = e ? std::atoi(e) : EMFILE;
  return true;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int signalfd(int fd, const sigset_t* mask, int flags) {
  if (failing("signalfd")) return -1;
  return next<int (*)(int, const sigset_t*, int)>("signalfd")(fd, mask, flags);
}

int poll(pollfd* fds, nfds_t n, int timeout) {
  if (failing("poll")) return -1;
  return next<int (*)(pollfd*, nfds_t, int)>("poll")(fds, n, timeout);
}

int socket(int domain, int type, int protocol) {
  if (failing("socket")) return -1;
  return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

}

// The exit code stated as the program's last line.
#include "common/exit_line.h"

#include <signal.h>
#include <unistd.h>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {

namespace {

// A signal that would end the program is stated as "exited -N" before it
// does: only SIGKILL ends it without a word. Async-signal-safe: one write,
// then the signal again with its default action.
void stateSignal(int sig) {
  char line[16] = "exited -";
  size_t n = 8;
  char digits[4];
  size_t d = 0;
  for (int v = sig; v > 0 && d < sizeof digits; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  (void)!::write(STDOUT_FILENO, line, n);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void stateSignals() {
  // Those whose default action ends the process and that neither program
  // ignores; the faults stay the sanitizers' to report in their builds.
  static constexpr int deadly[] = {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS,
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
                                   SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#endif
  };
  struct sigaction sa {};
  sa.sa_handler = stateSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : deadly) ::sigaction(sig, &sa, nullptr);
  // The real-time ones end a process too (kill -34 and the like).
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

int runStatingExit(const std::vector<std::string>& args, int (*body)(std::span<const std::string>)) {
  const bool state = !args.empty() && args[0] == exitLineFlag;
  if (state) stateSignals();
  std::span<const std::string> rest(args);
  int code = body(state ? rest.subspan(1) : rest);
  if (state) {
    // A reader that has gone must not turn a clean end into a death by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    (void)writeAll(STDOUT_FILENO, strf("exited %d\n", code));
  }
  return code;
}

}  // namespace mossgrove

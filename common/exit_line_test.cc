// Each signal that ends a program stated as its last line, real-time ones too.
#include "common/exit_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace mossgrove {
namespace {

int sent = 0;
int raiseSent(std::span<const std::string>) {
  ::raise(sent);
  return 0;
}
int endsWith7(std::span<const std::string>) { return 7; }

// Runs runStatingExit in a child with its output on a pipe: what it wrote,
// and how it ended ("signal N" or "exit N").
std::pair<std::string, std::string> run(int (*body)(std::span<const std::string>)) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], STDOUT_FILENO);
    ::_exit(runStatingExit({exitLineFlag, "more"}, body));
  }
  ::close(p[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit " + std::to_string(WEXITSTATUS(status))};
}

TEST(ExitLine, EverySignalThatEndsTheProgram) {
  for (int sig : {SIGHUP, SIGTERM, SIGUSR1, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) {
    sent = sig;
    const auto [out, how] = run(raiseSent);
    EXPECT_EQ(out, "exited -" + std::to_string(sig) + "\n") << sig;
    EXPECT_EQ(how, "signal " + std::to_string(sig)) << sig;
  }
  const auto [out, how] = run(endsWith7);
  EXPECT_EQ(out, "exited 7\n");
  EXPECT_EQ(how, "exit 7");
}

}  // namespace
}  // namespace mossgrove

// The exit code stated as the program's last line.
#include "common/exit_line.h"

#include <signal.h>
#include <unistd.h>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {

int runStatingExit(const std::vector<std::string>& args, int (*body)(std::span<const std::string>)) {
  const bool state = !args.empty() && args[0] == exitLineFlag;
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

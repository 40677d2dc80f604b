// Following the game through a pidfd, killing it, and starting the relaunch command detached.
#include "tray/process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>

#include "common/text.h"

extern char** environ;

namespace mossgrove {

namespace {

constexpr long sysPidfdOpen = 434, sysPidfdSendSignal = 424;

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

Error execError(const std::string& name, const std::string& reason) {
  return Error("exec: " + quote(name) + ": " + reason);
}

// 0 when path is an executable file, else an errno value.
int findExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::eaccess(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

}  // namespace

result<std::unique_ptr<gameProcess>> openGame(int64_t pid) {
  int fd = static_cast<int>(::syscall(sysPidfdOpen, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    return fail(wrap(strf("cannot follow game process %lld: pidfd_open", (long long)pid), errnoError(errno)));
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<gameProcess>(new gameProcess(uniqueFd(fd)));
}

bool gameProcess::exited() {
  if (!done_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    done_ = ::poll(&p, 1, 0) > 0;
  }
  return done_;
}

result<> gameProcess::kill() {
  if (exited()) return {};
  if (::syscall(sysPidfdSendSignal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return fail(wrap("killing the game", errnoError(errno)));
  }
  const timespec limit{static_cast<time_t>(killTimeout.count() / 1000),
                       static_cast<long>(killTimeout.count() % 1000) * 1000000};
  // Blocks every signal while waiting: a SIGTERM now must not end the kill.
  sigset_t all;
  sigfillset(&all);
  for (;;) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    int n = ::ppoll(&p, 1, &limit, &all);
    if (n > 0) {
      done_ = true;
      return {};
    }
    if (n == 0) return failf("the game did not exit within %s of SIGKILL", durationText(killTimeout).c_str());
    if (errno != EINTR) return fail(wrap("killing the game", errnoError(errno)));
  }
}

result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (int e = findExecutable(name)) return fail(execError(name, errnoText(e)));
    return name;
  }
  const char* path = std::getenv("PATH");
  const std::string_view list = path ? path : "";
  bool relativeMatch = false;
  for (size_t start = 0; !list.empty();) {
    size_t colon = list.find(':', start);
    std::string dir(list.substr(start, colon == list.npos ? list.npos : colon - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (findExecutable(candidate) == 0) {
      if (candidate[0] == '/') return candidate;
      relativeMatch = true;
    }
    if (colon == list.npos) break;
    start = colon + 1;
  }
  if (relativeMatch) return fail(execError(name, "cannot run executable found relative to current directory"));
  return fail(execError(name, "executable file not found in $PATH"));
}

result<> startDetached(const std::vector<std::string>& args) {
  auto path = lookPath(args.at(0));
  if (!path) return fail(path.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Our blocked and ignored signals are not the relaunched game's business.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int e = posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return fail(wrap("start " + *path, errnoError(e)));
  // Never waited for: the process exits right after a restart, and init
  // reaps the child then.
  return {};
}

}  // namespace mossgrove

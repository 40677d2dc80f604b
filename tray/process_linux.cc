// Following the game through a pidfd, killing it, and starting the relaunch command detached.
#include "tray/process_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/text.h"
#include "common/unix_socket.h"

extern char** environ;

namespace mossgrove {

namespace {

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
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0 && errno == ENOSYS) return fail(unsupported("following the game needs Linux 5.3 or later (pidfd_open)"));
  if (fd < 0) {
    return fail(wrap(strf("cannot follow game process %lld: pidfd_open", (long long)pid), errnoError(errno)));
  }
  // pidfd_open always gives a close-on-exec descriptor.
  return std::unique_ptr<gameProcess>(new gameProcess(uniqueFd(fd)));
}

bool gameProcess::exited() {
  if (!done_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    done_ = ::poll(&p, 1, 0) > 0;
  }
  return done_;
}

result<> gameProcess::sendKill() {
  if (exited()) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return fail(wrap("killing the game", errnoError(errno)));
  }
  return {};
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
    std::string_view dir = list.substr(start, colon == list.npos ? list.npos : colon - start);
    if (dir.empty()) dir = ".";
    // Built step by step: g++ 12 warns falsely (-Wrestrict) about a + "/" + b.
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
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

namespace {

// posix_spawn's set-up records, destroyed on every way out.
struct spawnActions {
  posix_spawn_file_actions_t a;
  int err = posix_spawn_file_actions_init(&a);
  ~spawnActions() {
    if (err == 0) posix_spawn_file_actions_destroy(&a);
  }
};
struct spawnAttr {
  posix_spawnattr_t a;
  int err = posix_spawnattr_init(&a);
  ~spawnAttr() {
    if (err == 0) posix_spawnattr_destroy(&a);
  }
};

// Marks every descriptor from 3 on close-on-exec, so that the relaunched game
// gets none of ours nor any the game leaked to us. The C library's own way
// (addclosefrom_np) is newer than the oldest C library we run on.
#ifndef SYS_close_range
#define SYS_close_range 436  // the same number on every architecture
#endif
void closeInheritedOnExec() {
#ifndef CLOSE_RANGE_CLOEXEC
  constexpr unsigned CLOSE_RANGE_CLOEXEC = 1U << 2;
#endif
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* d = readdir(dir)) {
    char* end;
    long fd = std::strtol(d->d_name, &end, 10);
    if (*end != '\0' || end == d->d_name || fd < 3 || fd == dirfd(dir)) continue;
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

}  // namespace

namespace {

// A stream into the journal (its documented stream protocol: a header of
// seven lines, then the text), or -1. Non-blocking: a journal that stalls
// costs lost messages, never a wait.
int journalStream() {
  uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const auto addr = unixSocketAddress("/run/systemd/journal/stdout", false);
  if (!fd || !addr || ::connect(fd.get(), addr->get(), addr->len) != 0) return -1;
  // Identifier, unit, priority 4 (warning), then no level prefix and no
  // forwarding to syslog, the kernel log or the console.
  if (!writeAll(fd.get(), "mossgrove-tray\n\n4\n0\n0\n0\n0\n")) return -1;
  ::shutdown(fd.get(), SHUT_RD);
  return fd.release();
}

}  // namespace

void letGoOfGameStreams() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int journal = journalStream();
  // A socket is the client library's own line channel, not a stream the
  // game shares with others: its process (when --game-pid named another)
  // may still read the lines that follow.
  struct stat st;
  const bool shared = ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode);
  if (null >= 0 && shared) ::dup2(null, STDOUT_FILENO);
  if (journal >= 0 || null >= 0) ::dup2(journal >= 0 ? journal : null, STDERR_FILENO);
  if (journal >= 0) ::close(journal);
  if (null >= 0) ::close(null);
}

result<> startDetached(const std::vector<std::string>& args) {
  auto path = lookPath(args.at(0));
  if (!path) return fail(path.error());

  spawnActions actions;
  int e = actions.err;
  if (e == 0) e = posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&actions.a, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions.a, 1, 2);

  // The relaunched game starts as one started from a shell would: nothing
  // blocked, every signal at its default action, whatever we ignore or catch.
  spawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (e == 0) e = attr.err;
  if (e == 0) e = posix_spawnattr_setsigmask(&attr.a, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr.a, &all);
  if (e == 0) e = posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e != 0) return fail(wrap("prepare to start " + *path, errnoError(e)));

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  closeInheritedOnExec();
  pid_t pid;
  e = posix_spawn(&pid, path->c_str(), &actions.a, &attr.a, argv.data(), environ);
  if (e != 0) return fail(wrap("start " + *path, errnoError(e)));
  // Never waited for: the process exits right after a restart, and init
  // reaps the child then.
  return {};
}

}  // namespace mossgrove

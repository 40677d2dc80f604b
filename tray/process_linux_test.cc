// Following, killing and relaunching real processes; the PATH lookup.
#include "tray/process_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mossgrove {
namespace {

namespace fs = std::filesystem;

// Runs the process code against real children, files and environment settings. spawnChild starts a
// shell script and returns its pid, which the test must reap with waitpid; until then the ended
// child keeps its pid, and several tests depend on whether that has happened yet. The two helper
// structs change the disk and PATH for one scope and undo it in their destructors. The last test
// starts a detached process and reads its state back from /proc.
pid_t spawnChild(const char* script) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script, nullptr);
    _exit(127);
  }
  return pid;
}

// A fresh directory that is removed with its contents at the end of the scope, also when an ASSERT
// leaves the test early.
struct tempDir {
  fs::path path;
  tempDir() {
    char tmpl[] = "/tmp/mossgrove-test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~tempDir() { fs::remove_all(path); }
  fs::path file(const std::string& name, const std::string& text, fs::perms perms) const {
    fs::path p = path / name;
    std::ofstream(p) << text;
    fs::permissions(p, perms);
    return p;
  }
};

// Sets PATH for one scope and then puts the former value back.
struct pathEnv {
  std::string old;
  bool had;
  explicit pathEnv(const std::string& value) {
    const char* o = getenv("PATH");
    had = o != nullptr;
    if (had) old = o;
    setenv("PATH", value.c_str(), 1);
  }
  ~pathEnv() {
    if (had) setenv("PATH", old.c_str(), 1);
  }
};

TEST(OpenGame, GoneProcess) {
  pid_t pid = spawnChild("exit 0");
  // Reaped first, so that the pid names no process; a child that had ended but was not yet reaped
  // would still be found.
  waitpid(pid, nullptr, 0);
  auto g = openGame(pid);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "cannot follow game process " + std::to_string(pid) + ": pidfd_open: no such process");
}

TEST(GameProcess, EndSeenAndKillTwice) {
  // With exec, sleep takes over the shell's pid, so the kill reaches sleep itself and leaves no
  // orphan behind.
  pid_t pid = spawnChild("exec sleep 600");  // not stdin: a package build may give none
  auto g = openGame(pid);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_FALSE((*g)->exited());
  ASSERT_TRUE((*g)->sendKill());
  pollfd end{(*g)->exitedFd(), POLLIN, 0};
  // The descriptor turns readable before the child is reaped, so following the game does not
  // depend on being its parent. The 5000 ms only bound a failing run.
  EXPECT_EQ(poll(&end, 1, 5000), 1);
  EXPECT_TRUE((*g)->exited());
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE((*g)->sendKill());  // nothing sent: it has ended

  pid = spawnChild("exit 3");
  // Works even if the child has already ended, because it is reaped only at the end of the test.
  g = openGame(pid);
  ASSERT_TRUE(g);
  pollfd p{(*g)->exitedFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);  // readable when the process ends, no polling interval
  EXPECT_TRUE((*g)->sendKill());
  waitpid(pid, nullptr, 0);
}

TEST(LookPath, Rules) {
  tempDir d;
  d.file("game", "#!/bin/sh\n", fs::perms::owner_all);
  // A file without execute permission is passed over in the PATH search, giving "not found", but
  // named by its path it gives "permission denied".
  d.file("plain", "", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(d.path / "dir");
  const std::string dir = d.path.string();
  {
    pathEnv env("/nonexistent:" + dir);
    EXPECT_EQ(*lookPath("game"), dir + "/game");
    EXPECT_EQ(lookPath("plain").error().message(), "exec: \"plain\": executable file not found in $PATH");
    EXPECT_EQ(lookPath("dir").error().message(), "exec: \"dir\": executable file not found in $PATH");
    EXPECT_EQ(*lookPath(dir + "/game"), dir + "/game");
    EXPECT_EQ(lookPath(dir + "/plain").error().message(), "exec: \"" + dir + "/plain\": permission denied");
    EXPECT_EQ(lookPath(dir + "/dir").error().message(), "exec: \"" + dir + "/dir\": is a directory");
    EXPECT_EQ(lookPath(dir + "/none").error().message(), "exec: \"" + dir + "/none\": no such file or directory");
  }
  const std::string cwd = fs::current_path();
  // Relative PATH entries resolve against the current directory, so the next cases run from inside
  // the temporary one.
  fs::current_path(d.path);
  {
    // The empty entry before the colon means the current directory; the match there is refused
    // with its own message and not reported as missing.
    pathEnv env(":/nonexistent");
    EXPECT_EQ(lookPath("game").error().message(),
              "exec: \"game\": cannot run executable found relative to current directory");
  }
  {
    pathEnv env("dir/..:" + dir);  // the relative entry matches first, the absolute one wins
    EXPECT_EQ(*lookPath("game"), dir + "/game");
  }
  {
    pathEnv env("");
    EXPECT_EQ(lookPath("game").error().message(), "exec: \"game\": executable file not found in $PATH");
  }
  // A name with a slash skips the search and its refusal of relative matches, and comes back
  // unchanged.
  EXPECT_EQ(*lookPath("./game"), "./game");
  fs::current_path(cwd);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartDetached, OwnSessionNullStdioNoOtherDescriptors) {
  // A descriptor without close-on-exec and a blocked signal, neither of
  // which may reach the child.
  int leak = open("/dev/null", O_RDONLY);
  // Below 3 it would be one of the standard streams, which the child has replaced anyway, and the
  // test would prove nothing.
  ASSERT_GE(leak, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // Ignored signals would stay ignored across exec without the reset.
  auto oldUsr1 = signal(SIGUSR1, SIG_IGN), oldAlrm = signal(SIGALRM, SIG_IGN);
  auto r = startDetached({"sh", "-c", "exec sleep 30"});
  // The signal settings are restored before the first assertion on the result, so a failure cannot
  // leave them changed for later tests.
  signal(SIGUSR1, oldUsr1);
  signal(SIGALRM, oldAlrm);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leak);
  ASSERT_TRUE(r) << r.error().message();

  // startDetached returns no pid, so it is read from the kernel's list of this thread's children.
  // The first entry is taken, which relies on earlier tests having reaped theirs.
  pid_t pid = std::atoi(slurp("/proc/self/task/" + std::to_string(gettid()) + "/children").c_str());
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  // A session leader's session id is its own pid.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_NE(getpgid(pid), getpgid(0));
  // The shell replaces itself with sleep, which opens locale files on its way
  // in: its descriptors are only settled once it sleeps.
  const auto sleeping = [&] {
    // The file starts with the number of the system call the process is blocked in; sleep may use
    // either of these two.
    const std::string call = slurp(proc + "/syscall");
    return call.starts_with(std::to_string(SYS_clock_nanosleep) + " ") || call.starts_with(std::to_string(SYS_nanosleep) + " ");
  };
  // At most 5000 waits of 1 ms, about five seconds.
  for (int i = 0; i < 5000 && !sleeping(); ++i) usleep(1000);
  size_t fds = 0;
  for (const auto& e : fs::directory_iterator(proc + "/fd")) {
    ++fds;
    EXPECT_EQ(fs::read_symlink(e.path()), "/dev/null") << e.path();
  }
  // Exactly descriptors 0, 1 and 2: the leaked one would make it four.
  EXPECT_EQ(fds, 3u);
  const std::string status = slurp(proc + "/status");
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos);
  // The C library's own real-time signals (32 and 33) are not ours to reset.
  const size_t ign = status.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The label is 8 characters long and 16 hex digits follow. Signal n is bit n-1, so the mask
  // keeps signals 1 to 31.
  EXPECT_EQ(std::stoull(status.substr(ign + 8, 16), nullptr, 16) & 0x7FFFFFFFu, 0u) << status.substr(ign, 24);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  tempDir d;
  // The lookup fails before anything is spawned, so there is no child to reap here.
  auto missing = startDetached({d.path.string() + "/gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"" + d.path.string() + "/gone\": no such file or directory");
}

}  // namespace
}  // namespace mossgrove

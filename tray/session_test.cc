// The session loop: the line protocol, heartbeats, clicks, quit and restart with real processes.
#include "tray/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <thread>

namespace mossgrove {
namespace {

using namespace std::chrono_literals;

// Records what the session hands to the tray.
struct fakeTray : tray {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<view> updates;
  std::vector<std::pair<std::string, std::string>> notes;

  void close() override {}
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard l(mu);
    notes.emplace_back(title, body);
  }
  void update(const view& v) override {
    std::lock_guard l(mu);
    updates.push_back(v);
    cv.notify_all();
  }
  view last() {
    std::lock_guard l(mu);
    return updates.back();
  }
  // Waits until the newest view has this tooltip.
  bool waitTooltip(const std::string& tooltip) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return !updates.empty() && updates.back().tooltip == tooltip; });
  }
};

// A game that never ends by itself and records kills.
struct fakeGame : game {
  uniqueFd fd{eventfd(0, EFD_CLOEXEC)};
  int kills = 0;
  std::optional<Error> killError;
  int exitedFd() const override { return fd.get(); }
  bool exited() override { return false; }
  result<> kill() override {
    ++kills;
    if (killError) return fail(*killError);
    return {};
  }
};

struct pipePair {
  int r = -1, w = -1;
  pipePair() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    r = p[0];
    w = p[1];
  }
  ~pipePair() {
    closeWrite();
    if (r >= 0) close(r);
  }
  void closeWrite() {
    if (w >= 0) close(w);
    w = -1;
  }
};

// A session on pipes, run on its own thread.
struct harness {
  fakeTray tray;
  pipePair in, out, ctx;
  std::unique_ptr<eventQueue> events = std::move(*eventQueue::create());
  session s;
  std::thread th;
  int code = -1;
  std::vector<std::vector<std::string>> relaunched;
  std::optional<Error> relaunchError;

  explicit harness(game* g) {
    s.m.title = "T";
    s.g = g;
    s.t = &tray;
    s.out = out.w;
    s.relaunch = [this]() -> result<> {
      relaunched.push_back({"relaunch"});
      if (relaunchError) return fail(*relaunchError);
      return {};
    };
  }
  ~harness() {
    if (th.joinable()) {
      cancel();
      th.join();
    }
  }
  void start() {
    th = std::thread([this] { code = s.run(ctx.r, in.r, *events); });
  }
  void send(const std::string& text) { ASSERT_EQ(write(in.w, text.data(), text.size()), (ssize_t)text.size()); }
  void cancel() { (void)!write(ctx.w, "x", 1); }
  // The next line on the session's output, or "" after 5 s.
  std::string readLine() {
    std::string line;
    char c;
    pollfd p{out.r, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(out.r, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Whatever the session wrote and has not been read yet.
  std::string pending() {
    std::string s;
    char buf[256];
    pollfd p{out.r, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
      ssize_t n = read(out.r, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
  int finish() {
    th.join();
    return code;
  }
};

TEST(LineReader, Splitting) {
  pipePair p;
  static const char raw[] = "a\r\n\nb\r\r\n\r\nnul\0byte\n\xff\xfe\ntail\r";
  const std::string text(raw, sizeof raw - 1);
  ASSERT_EQ(write(p.w, text.data(), text.size()), (ssize_t)text.size());
  p.closeWrite();
  lineReader lr(p.r);
  std::vector<std::string> got;
  bool open = true;
  while (open) {
    open = lr.fill();
    while (auto l = lr.next()) got.emplace_back(*l);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b", "", std::string("nul\0byte", 8), "\xff\xfe", "tail"}));
}

TEST(LineReader, LongLine) {
  pipePair p;
  std::thread writer([&] {
    std::string big(10 << 20, 'x');
    big += "\nheartbeat\n";
    ASSERT_EQ(write(p.w, big.data(), big.size()), (ssize_t)big.size());
    p.closeWrite();
  });
  lineReader lr(p.r);
  std::vector<size_t> sizes;
  bool open = true;
  while (open) {
    open = lr.fill();
    while (auto l = lr.next()) sizes.push_back(l->size());
  }
  writer.join();
  EXPECT_EQ(sizes, (std::vector<size_t>{10u << 20, 9}));
}

TEST(Session, Lines) {
  struct {
    gameState state;
    std::string line;
    bool ends;
    std::string wantTooltip;  // of the model afterwards
    gameState wantState;
    std::string wantNote;     // "title|body" or ""
    std::string wantStderr;
  } cases[] = {
      {stateRunning, "exit", true, "", stateRunning, "", ""},
      {stateStopped, "exit", true, "", stateStopped, "", ""},
      {stateRunning, "exit ", false, "", stateRunning, "", "mossgrove-tray: ignoring unknown line \"exit \"\n"},
      {stateStopped, "exit ", false, "", stateStopped, "", ""},
      {stateNotResponding, "heartbeat", false, "", stateRunning, "", ""},
      {stateStopped, "heartbeat", false, "", stateStopped, "", ""},
      {stateRunning, "heartbeat x", false, "", stateRunning, "", "mossgrove-tray: ignoring unknown line \"heartbeat x\"\n"},
      {stateRunning, "tooltip Day 3", false, "Day 3", stateRunning, "", ""},
      {stateRunning, "tooltip", false, "", stateRunning, "", ""},
      {stateRunning, "tooltip  a", false, " a", stateRunning, "", ""},
      {stateNotResponding, "tooltip later", false, "later", stateNotResponding, "", ""},
      {stateRunning, "tooltipx", false, "", stateRunning, "", "mossgrove-tray: ignoring unknown line \"tooltipx\"\n"},
      {stateRunning, "notify Found a relic", false, "", stateRunning, "Found a relic|", ""},
      {stateRunning, "notify \t", false, "", stateRunning, "", ""},
      {stateRunning, "notify", false, "", stateRunning, "", ""},
      {stateRunning, "notify A\tB\tC", false, "", stateRunning, "A|B\tC", ""},
      {stateNotResponding, "notify \tbody", false, "", stateNotResponding, "|body", ""},
      {stateStopped, "notify A\tB", false, "", stateStopped, "", ""},
      {stateRunning, "", false, "", stateRunning, "", "mossgrove-tray: ignoring unknown line \"\"\n"},
      {stateRunning, "Heartbeat", false, "", stateRunning, "", "mossgrove-tray: ignoring unknown line \"Heartbeat\"\n"},
  };
  for (const auto& c : cases) {
    fakeGame g;
    harness h(&g);
    h.s.m.state = c.state;
    h.s.m.tooltip = "";
    testing::internal::CaptureStderr();
    bool ends = h.s.handleLine(c.line);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ends, c.ends) << c.line;
    EXPECT_EQ(h.s.m.tooltip, c.wantTooltip) << c.line;
    EXPECT_EQ(h.s.m.state, c.wantState) << c.line;
    std::string note = h.tray.notes.empty() ? "" : h.tray.notes[0].first + "|" + h.tray.notes[0].second;
    EXPECT_EQ(note, c.wantNote) << c.line;
    EXPECT_EQ(err, c.wantStderr) << c.line;
    EXPECT_EQ(h.pending(), "") << c.line;
  }
  fakeGame g;
  harness h(&g);
  h.s.handleLine("strip hidden");
  EXPECT_FALSE(h.s.m.stripVisible);
  h.s.handleLine("strip visible");
  EXPECT_TRUE(h.s.m.stripVisible);
}

TEST(Session, ClicksAndActivations) {
  struct {
    gameState state;
    trayEvent ev;
    std::optional<int> wantEnd;
    std::string wantOut;
  } cases[] = {
      {stateRunning, trayEvent::activation(), {}, "command open_panel\n"},
      {stateRunning, trayEvent::noticeInvoked(), {}, "command open_notification\n"},
      {stateNotResponding, trayEvent::activation(), {}, ""},
      {stateStopped, trayEvent::noticeInvoked(), {}, ""},
      {stateRunning, trayEvent::click(3), {}, "command open_panel\n"},
      {stateRunning, trayEvent::click(4), {}, "command open_settings\n"},
      {stateRunning, trayEvent::click(5), {}, "command toggle_strip\n"},
      {stateRunning, trayEvent::click(6), {}, "command reset_position\n"},
      {stateRunning, trayEvent::click(7), {}, ""},   // separator
      {stateRunning, trayEvent::click(1), {}, ""},   // not in this view
      {stateRunning, trayEvent::click(10), {}, ""},  // Close belongs to the stopped view
      {stateRunning, trayEvent::click(0), {}, ""},
      {stateRunning, trayEvent::click(11), {}, ""},
      {stateNotResponding, trayEvent::click(3), {}, ""},
      {stateNotResponding, trayEvent::click(1), {}, ""},
      {stateNotResponding, trayEvent::click(2), {}, ""},
      {stateStopped, trayEvent::click(9), {}, ""},
      {stateStopped, trayEvent::click(3), {}, ""},
      {stateStopped, trayEvent::click(10), 0, ""},
      {stateStopped, trayEvent::click(8), 0, ""},
      {stateNotResponding, trayEvent::click(9), 0, ""},  // killed at once, no command line
  };
  for (const auto& c : cases) {
    fakeGame g;
    harness h(&g);
    h.s.m.state = c.state;
    auto end = h.s.handleEvent(h.ctx.r, c.ev);
    EXPECT_EQ(end, c.wantEnd) << c.state << " " << c.ev.clicked;
    EXPECT_EQ(h.pending(), c.wantOut) << c.state << " " << c.ev.clicked;
    const bool killed = c.wantEnd && (c.ev.clicked == 8 || c.ev.clicked == 9);
    EXPECT_EQ(g.kills, killed ? 1 : 0);
    EXPECT_EQ(h.relaunched.size(), c.wantEnd && c.ev.clicked == 8 ? 1u : 0u);
  }
}

TEST(Session, RestartAndQuitFailures) {
  fakeGame g;
  g.killError = Error("killing the game: operation not permitted");
  harness h(&g);
  EXPECT_EQ(h.s.restart(), 1);
  EXPECT_EQ(h.pending(), "error failed killing the game: operation not permitted\n");
  EXPECT_TRUE(h.relaunched.empty());
  h.s.m.state = stateNotResponding;
  EXPECT_EQ(h.s.quit(h.ctx.r), 1);
  EXPECT_EQ(h.pending(), "error failed killing the game: operation not permitted\n");

  fakeGame g2;
  harness h2(&g2);
  h2.relaunchError = Error("exec: \"mossgrove\": executable file not found in $PATH");
  EXPECT_EQ(h2.s.restart(), 1);
  EXPECT_EQ(h2.pending(), "error failed restarting the game: exec: \"mossgrove\": executable file not found in $PATH\n");
}

TEST(SessionLoop, HeartbeatTimeout) {
  fakeGame g;
  harness h(&g);
  h.s.heartbeatTimeout = 400ms;
  h.start();
  ASSERT_TRUE(h.tray.waitTooltip("T"));
  h.send("tooltip Day 3\n");
  ASSERT_TRUE(h.tray.waitTooltip("Day 3"));
  ASSERT_TRUE(h.tray.waitTooltip("T is not responding"));
  EXPECT_EQ(h.tray.last().items.size(), 9u);
  h.send("heartbeat\n");
  ASSERT_TRUE(h.tray.waitTooltip("Day 3"));
  // Steady heartbeats keep it running past several time-outs.
  for (int i = 0; i < 16; ++i) {
    h.send("heartbeat\n");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(h.tray.last().tooltip, "Day 3");
  ASSERT_TRUE(h.tray.waitTooltip("T is not responding"));
  h.send("exit\n");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.pending(), "");
}

TEST(SessionLoop, EventsErrorsAndEndings) {
  {
    fakeGame g;
    harness h(&g);
    h.start();
    ASSERT_TRUE(h.events->trySend(trayEvent::click(4)));
    EXPECT_EQ(h.readLine(), "command open_settings");
    ASSERT_TRUE(h.events->trySend(trayEvent::failure(Error("lost the connection to the D-Bus session bus"))));
    EXPECT_EQ(h.finish(), 1);
    EXPECT_EQ(h.pending(), "error failed lost the connection to the D-Bus session bus\n");
    EXPECT_EQ(g.kills, 0);
  }
  {
    fakeGame g;
    harness h(&g);
    h.start();
    h.cancel();
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(g.kills, 0);
  }
  {
    // Input ends: stopped, lines dropped, and Restart still kills the game.
    fakeGame g;
    harness h(&g);
    h.start();
    h.in.closeWrite();
    ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
    ASSERT_TRUE(h.events->trySend(trayEvent::click(itemRestart)));
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(g.kills, 1);
    EXPECT_EQ(h.relaunched.size(), 1u);
  }
  {
    // A full queue drops records without waiting.
    auto q = std::move(*eventQueue::create());
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(q->trySend(trayEvent::click(i)));
    EXPECT_FALSE(q->trySend(trayEvent::click(99)));
    EXPECT_EQ(q->take()->clicked, 0);
  }
}

TEST(SessionLoop, ClosedOutputIsHarmless) {
  signal(SIGPIPE, SIG_IGN);
  fakeGame g;
  harness h(&g);
  close(h.out.r);
  h.out.r = -1;
  h.start();
  ASSERT_TRUE(h.events->trySend(trayEvent::click(3)));
  h.send("tooltip still here\n");
  ASSERT_TRUE(h.tray.waitTooltip("still here"));
  h.send("exit\n");
  EXPECT_EQ(h.finish(), 0);
}

// A real game process whose standard input is a pipe of the test's.
struct realGame {
  pid_t pid = -1;
  pipePair stdinPipe;
  std::unique_ptr<gameProcess> proc;
  explicit realGame(const char* script) {
    pid = fork();
    if (pid == 0) {
      dup2(stdinPipe.r, 0);
      execl("/bin/sh", "sh", "-c", script, nullptr);
      _exit(127);
    }
    proc = std::move(*openGame(pid));
  }
  ~realGame() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // "exit N", "signal N" or "running".
  std::string status(bool block = true) {
    int st;
    if (waitpid(pid, &st, block ? 0 : WNOHANG) != pid) return "running";
    pid = -1;
    if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
    return "exit " + std::to_string(WEXITSTATUS(st));
  }
};

TEST(SessionGame, EndSeenAtOnce) {
  realGame game("read x; exit 4");
  harness h(game.proc.get());
  h.start();
  ASSERT_TRUE(h.tray.waitTooltip("T"));
  (void)!write(game.stdinPipe.w, "\n", 1);
  ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
  h.send("heartbeat\n");
  h.send("exit\n");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.tray.last().tooltip, "T stopped unexpectedly");
  EXPECT_EQ(game.status(), "exit 4");
}

TEST(SessionGame, QuitGameExitsByItself) {
  realGame game("read x; exit 0");
  harness h(game.proc.get());
  h.s.quitTimeout = 5000ms;
  h.start();
  ASSERT_TRUE(h.events->trySend(trayEvent::click(itemQuit)));
  EXPECT_EQ(h.readLine(), "command quit");
  (void)!write(game.stdinPipe.w, "\n", 1);
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(game.status(), "exit 0");
}

TEST(SessionGame, QuitIgnoredIsKilled) {
  realGame game("read x");
  harness h(game.proc.get());
  h.s.quitTimeout = 100ms;
  h.start();
  ASSERT_TRUE(h.events->trySend(trayEvent::click(itemQuit)));
  EXPECT_EQ(h.readLine(), "command quit");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(game.status(), "signal 9");
  EXPECT_EQ(h.pending(), "");
}

TEST(SessionGame, QuitNotRespondingKillsAtOnce) {
  realGame game("read x");
  harness h(game.proc.get());
  h.s.heartbeatTimeout = 50ms;
  h.start();
  ASSERT_TRUE(h.tray.waitTooltip("T is not responding"));
  ASSERT_TRUE(h.events->trySend(trayEvent::click(itemQuit)));
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(h.pending(), "");
  EXPECT_EQ(game.status(), "signal 9");
}

TEST(SessionGame, SignalWhileQuitWaits) {
  realGame game("read x");
  harness h(game.proc.get());
  h.s.quitTimeout = 10000ms;
  h.start();
  ASSERT_TRUE(h.events->trySend(trayEvent::click(itemQuit)));
  EXPECT_EQ(h.readLine(), "command quit");
  h.cancel();
  EXPECT_EQ(h.finish(), 0);
  EXPECT_EQ(game.status(false), "running");
}

TEST(SessionGame, RestartKillsBeforeRelaunching) {
  realGame game("read x");
  harness h(game.proc.get());
  std::string oldState;
  const pid_t old = game.pid;
  h.s.relaunch = [&]() -> result<> {
    // The old game must be gone (a zombie of ours) before the new one starts.
    std::ifstream stat("/proc/" + std::to_string(old) + "/stat");
    std::string pid, comm;
    stat >> pid >> comm >> oldState;
    return startDetached({"/nonexistent/mossgrove"});
  };
  h.start();
  ASSERT_TRUE(h.events->trySend(trayEvent::click(itemRestart)));
  EXPECT_EQ(h.finish(), 1);
  EXPECT_EQ(oldState, "Z");
  EXPECT_EQ(h.pending(), "error failed restarting the game: exec: \"/nonexistent/mossgrove\": no such file or directory\n");
  EXPECT_EQ(game.status(), "signal 9");
}

}  // namespace
}  // namespace mossgrove

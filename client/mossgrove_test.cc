// Tests of the client library against fake helpers: shell scripts that play
// the tray and the dock and record what the game sent them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// After the system's headers, as a game's engine would have it.
#define MOSSGROVE_BACKOFF_MS 20
#define MOSSGROVE_IMPLEMENTATION
#include "client/mossgrove.h"
#include "tray/texts.h"

namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mossgrove-client.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("MOSSGROVE_HELPERS_DIR", dir_.c_str(), 1);
    setenv("FAKE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // No helper of any path is left unreaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG | __WALL), -1);
    EXPECT_EQ(errno, ECHILD);
    std::string rm = "rm -rf " + dir_;
    EXPECT_EQ(system(rm.c_str()), 0);
  }

  // A fake helper NAME whose shell body is given.
  void fake(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n. " MOSSGROVE_SOURCE_DIR "/client/testdata/fake_prelude.sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  std::string file(const std::string& name) { return slurp(dir_ + "/" + name); }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The next event, waiting on the descriptor (10 s at most).
  template <typename H, typename Next, typename Fd>
  mg_event next(H* h, Next nextFn, Fd fdFn) {
    mg_event ev{};
    for (int i = 0; i < 1000; i++) {
      if (nextFn(h, &ev)) return ev;
      pollfd p{fdFn(h), POLLIN, 0};
      poll(&p, 1, 10);
    }
    ADD_FAILURE() << "no event";
    return ev;
  }
  mg_event trayEvent(mg_tray* t) { return next(t, mg_tray_next_event, mg_tray_fd); }
  mg_event dockEvent(mg_dock* d) { return next(d, mg_dock_next_event, mg_dock_fd); }
  static std::string text(const mg_event& ev) {
    char buf[400];
    return mg_event_text(&ev, buf, sizeof buf);
  }

  std::string dir_;
};

// Records every line until "exit" (shared with the Python module's tests).
const std::string recorder = ". " MOSSGROVE_SOURCE_DIR "/client/testdata/recorder.sh";

TEST_F(ClientTest, TrayLinesGoOutWholeAndClean) {
  fake("mossgrove-tray", recorder);
  const char* relaunch[] = {"/bin/true", "again", nullptr};
  mg_tray_config cfg{};
  cfg.title = "Keepers";
  cfg.relaunch = relaunch;
  mg_tray* t = mg_tray_start(&cfg);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  for (int i = 0; i < 100; i++) mg_tray_heartbeat(t);  // one line a second at most
  mg_tray_tooltip(t, "a\tb\nc");
  mg_tray_strip(t, 0);
  mg_tray_notify(t, "Relic\tfound", "The old\ngrove");
  mg_event ev = trayEvent(t);
  EXPECT_EQ(ev.type, MG_EVENT_COMMAND);
  EXPECT_EQ(ev.command, MG_COMMAND_OPEN_PANEL);
  EXPECT_EQ(text(ev), "command open_panel");
  EXPECT_STREQ(mg_event_token(&ev), "kwin-5_TIME42");
  ev = trayEvent(t);
  EXPECT_EQ(ev.command, MG_COMMAND_UNKNOWN);
  EXPECT_STREQ(ev.text, "dance");
  EXPECT_STREQ(mg_event_token(&ev), "");
  mg_tray_stop(t);
  EXPECT_EQ(file("args"), "--game-pid " + std::to_string(getpid()) + " --wait-for-host --xembed --report-unavailable --activation-token --raise-game --title Keepers -- /bin/true again\n");
  EXPECT_EQ(file("log"), "heartbeat\ntooltip a b c\nstrip hidden\nnotify Relic found\tThe old grove\nexit\n");
}

TEST_F(ClientTest, TrayRelaunchesThisProcessByDefault) {
  fake("mossgrove-tray", recorder);
  mg_tray* t = mg_tray_start(nullptr);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  mg_tray_stop(t);
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string args = file("args");
  EXPECT_EQ(args.rfind("--game-pid " + std::to_string(getpid()) + " --wait-for-host --xembed --report-unavailable --activation-token --raise-game -- " + exe, 0), 0u) << args;
}

TEST_F(ClientTest, HelperThatEndsAtOnceKeepsItsStatusWithSigchldIgnored) {
  // The kernel reaps it the moment it ends; the pidfd comes with the helper
  // itself, so its status is still there to read.
  fake("mossgrove-tray", "echo 'error failed bad flag'; exit 2");
  signal(SIGCHLD, SIG_IGN);
  for (int i = 0; i < 20; i++) {
    mg_tray* t = mg_tray_start(nullptr);
    EXPECT_EQ(text(trayEvent(t)), "failed exit 2: bad flag; a bug (wrong arguments), not restarting");
    mg_tray_stop(t);
  }
  signal(SIGCHLD, SIG_DFL);
}

TEST_F(ClientTest, GivesUpAfterFiveRestarts) {
  fake("mossgrove-tray", "exit 1");
  mg_tray* t = mg_tray_start(nullptr);
  std::vector<int> waits;
  for (;;) {
    mg_event ev = trayEvent(t);
    if (ev.type == MG_EVENT_RESTARTED) continue;
    ASSERT_EQ(ev.type, MG_EVENT_ENDED);
    waits.push_back(ev.restart_ms);
    if (ev.restart_ms == 0) {
      EXPECT_EQ(text(ev), "failed exit 1: ; gave up after 5 restarts in 10 minutes");
      break;
    }
  }
  EXPECT_EQ(waits, (std::vector<int>{20, 40, 80, 160, 320, 0}));
  mg_tray_heartbeat(t);  // a tray that is gone costs nothing
  mg_tray_stop(t);
}

TEST_F(ClientTest, RestartedTrayIsToldTheStateAgain) {
  fake("mossgrove-tray", R"sh(if [ ! -e "$FAKE_DIR/once" ]; then : > "$FAKE_DIR/once"; echo ready notify; exit 1; fi
echo ready notify
while IFS= read -r l; do printf '%s\n' "$l" >> "$FAKE_DIR/log"; [ "$l" = exit ] && exit 0; done)sh");
  mg_tray* t = mg_tray_start(nullptr);
  mg_tray_tooltip(t, "level 3");
  mg_tray_strip(t, 0);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_ENDED);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_RESTARTED);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  mg_tray_stop(t);
  EXPECT_EQ(file("log"), "heartbeat\ntooltip level 3\nstrip hidden\nexit\n");
}

// The game's own words and entries reach the tray's command line; a click
// on an entry comes back as MG_COMMAND_ENTRY; what the game changed of its
// entries is told again to a restarted tray.
TEST_F(ClientTest, OwnEntriesAndLabels) {
  fake("mossgrove-tray", R"sh(printf '%s\n' "$@" >> "$FAKE_DIR/args"
if [ ! -e "$FAKE_DIR/once" ]; then : > "$FAKE_DIR/once"; echo ready notify; echo command pause; read -r l; exit 1; fi
echo ready notify
while IFS= read -r l; do printf '%s\n' "$l" >> "$FAKE_DIR/log"; [ "$l" = exit ] && exit 0; done)sh");
  const char* labels[] = {"label-quit=Feierabend", "game-pid=1", "label-bogus=x", "text-stopped={title} schläft",
                          "label-quit", nullptr};
  const char* entries[] = {"pause=Pause", "mute=Mute", nullptr};
  const char* relaunch[] = {"game", nullptr};
  mg_tray_config cfg{};
  cfg.relaunch = relaunch;
  cfg.labels = labels;
  cfg.entries = entries;
  cfg.hide = "open_settings";
  mg_tray* t = mg_tray_start(&cfg);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  mg_event ev = trayEvent(t);
  EXPECT_EQ(ev.command, MG_COMMAND_ENTRY);
  EXPECT_STREQ(ev.text, "pause");
  mg_tray_entry(t, "mute", "checked");
  mg_tray_entry(t, "pause", "disabled");
  mg_tray_entry(t, "pause", "enabled");
  mg_tray_entry(t, "nothing", "checked");
  mg_tray_entry(t, "mute", "explode");
  mg_tray_entry_label(t, "pause", "Resume\nnow");
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_ENDED);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_RESTARTED);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  mg_tray_stop(t);
  const std::string both = file("args"), args = both.substr(0, both.find("\ngame\n") + 6);  // the first tray's
  EXPECT_NE(args.find("--label-quit\nFeierabend\n--text-stopped\n{title} schläft\n--entry\npause=Pause\n--entry\n"
                      "mute=Mute\n--hide\nopen_settings\n--\ngame\n"),
            std::string::npos)
      << args;
  EXPECT_EQ(args.find("--game-pid"), args.rfind("--game-pid")) << "only the tray's label names pass";
  EXPECT_EQ(args.find("bogus"), std::string::npos);
  EXPECT_EQ(file("log"), "heartbeat\nentry pause label Resume now\nentry pause enabled\nentry mute checked\nexit\n");
}

// The library passes on only the label names it knows: exactly the tray's.
TEST(ClientLabels, TheLibraryKnowsEveryLabelOfTheTrayAndNoOther) {
  constexpr size_t n = static_cast<size_t>(mossgrove::text::count);
  ASSERT_EQ(sizeof mg__label_names / sizeof mg__label_names[0], n);
  for (size_t i = 0; i < n; i++) {
    const std::string name = mossgrove::texts::flagName(static_cast<mossgrove::text>(i));
    EXPECT_TRUE(mg__label_known((name + "=x").c_str(), name.size())) << name;
  }
}

TEST_F(ClientTest, HelperThatStopsReadingCostsNothing) {
  // It never reads and ignores its input's end: writes are dropped, and stop
  // kills it after a second.
  fake("mossgrove-tray", "echo ready notify; exec sleep 1000");
  mg_tray* t = mg_tray_start(nullptr);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  std::string body(1000, 'x');
  for (int i = 0; i < 10000; i++) mg_tray_notify(t, "flood", body.c_str());
  mg_tray_stop(t);
}

TEST_F(ClientTest, TrayThatAskedToQuitIsEndedAtOnce) {
  // After "command quit" the tray reads no more: a SIGTERM, not a kill a
  // second later, ends it.
  fake("mossgrove-tray", R"sh(trap 'echo term >> "$FAKE_DIR/log"; exit 0' TERM
echo ready notify; echo command quit
while :; do sleep 0.1; done)sh");
  mg_tray* t = mg_tray_start(nullptr);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  EXPECT_EQ(trayEvent(t).command, MG_COMMAND_QUIT);
  mg_tray_stop(t);
  EXPECT_EQ(file("log"), "term\n");
}

TEST_F(ClientTest, WritingToAnEndedHelperRaisesNoSigpipe) {
  fake("mossgrove-tray", R"sh(echo ready notify; echo $$ > "$FAKE_DIR/pid"; exec 0<&- 1>&-; exit 0)sh");
  signal(SIGPIPE, SIG_DFL);
  mg_tray* t = mg_tray_start(nullptr);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_READY);
  // Gone, but not yet noticed by the library.
  std::string pid;
  for (int i = 0; i < 1000 && (pid = file("pid")).empty(); i++) usleep(10000);
  std::string stat;
  for (int i = 0; i < 1000; i++) {
    stat = slurp("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
    if (stat.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  mg_tray_notify(t, "into", "the void");
  mg_tray_heartbeat(t);
  EXPECT_EQ(trayEvent(t).type, MG_EVENT_ENDED);
  mg_tray_stop(t);
}

TEST_F(ClientTest, DockBandFollowsTheMonitor) {
  fake("mossgrove-dock", R"sh(echo "$@" >> "$FAKE_DIR/args"
echo "band $(echo "$6" | tr , ' ')"
cat > /dev/null
echo "released $6" >> "$FAKE_DIR/log")sh");
  mg_dock* d = mg_dock_start(MG_EDGE_TOP, 40, 0, 0, 1920, 1080);
  EXPECT_EQ(text(dockEvent(d)), "band 0 0 1920 1080");
  mg_dock_move(d, 0, 0, 1920, 1080);  // unchanged: nothing happens
  mg_dock_move(d, 1920, 0, 1280, 1024);
  EXPECT_EQ(text(dockEvent(d)), "band 1920 0 1280 1024");
  mg_dock_stop(d);
  EXPECT_EQ(file("args"),
            "--edge top --thickness 40 --monitor 0,0,1920,1080\n--edge top --thickness 40 --monitor 1920,0,1280,1024\n");
  std::string log = file("log");
  EXPECT_NE(log.find("released 0,0,1920,1080\n"), std::string::npos) << log;
  EXPECT_NE(log.find("released 1920,0,1280,1024\n"), std::string::npos) << log;
}

TEST_F(ClientTest, NullDockConfigurationIsAZeroedOne) {
  fake("mossgrove-dock", R"sh(echo "$@" > "$FAKE_DIR/args"; echo 'error failed bad monitor'; exit 2)sh");
  mg_dock* d = mg_dock_start_with(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(dockEvent(d)), "failed exit 2: bad monitor; a bug (wrong arguments), not restarting");
  mg_dock_stop(d);
  EXPECT_EQ(file("args"), "--edge bottom --thickness 0 --monitor 0,0,0,0\n");
}

TEST_F(ClientTest, HelperThatCannotStartIsReportedAndHarmless) {
  std::string path = dir_ + "/mossgrove-dock";
  std::ofstream(path) << "#!/nonexistent/sh\n";
  chmod(path.c_str(), 0755);
  mg_dock* d = mg_dock_start(MG_EDGE_BOTTOM, 40, 0, 0, 100, 100);
  mg_event ev = dockEvent(d);
  EXPECT_EQ(text(ev), "failed exit 127: cannot start mossgrove-dock: No such file or directory; not restarting");
  mg_dock_stop(d);
  // A NULL handle is a helper that never was.
  mg_tray_heartbeat(nullptr);
  mg_tray_notify(nullptr, "a", "b");
  EXPECT_EQ(mg_tray_next_event(nullptr, &ev), 0);
  EXPECT_EQ(mg_dock_fd(nullptr), -1);
  mg_tray_stop(nullptr);
}

}  // namespace

// The session loop: the line protocol, heartbeats, clicks, quit and restart with real processes.
#include "tray/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "common/warn.h"
#include "tests/session_fakes.h"

namespace mossgrove {
namespace {

using namespace std::chrono_literals;

// Checks the session in two ways: by calling its line and event handlers directly on a model put
// into a chosen state, and by running its loop on a thread. In the second way pipes stand for the
// game's input, the session's output and the signal descriptor, while a recording tray injects
// events and exposes the views it was given. Timing tests use a manual clock and wait until the
// loop is idle before moving it, or a deadline would be counted from the wrong moment. The last
// tests follow real shell processes through a pidfd, to see how they end.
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
  // Resetting w lets a test close the end early and the destructor call this again without closing
  // a descriptor number that may since belong to something else.
  void closeWrite() {
    if (w >= 0) close(w);
    w = -1;
  }
};

// Collects warnings instead of writing them to standard error.
struct warnings {
  std::vector<std::string> lines;
  // The sink captures this object, so the previous one must be back in place before the object
  // goes; the destructor does that. Declared after lines, which it fills.
  warnSink old = setWarnSink([this](std::string_view l) { lines.emplace_back(l); });
  ~warnings() { setWarnSink(std::move(old)); }
};

// A session on pipes, run on its own thread.
struct harness {
  // The tray and the pipes are declared before the session because members are built in that order
  // and the session's constructor takes the tray and out.w.
  recordingTray tray;
  pipePair in, out, ctx;
  session s;
  std::thread th;
  // Written by the session's thread, so it is to be read after the join in finish().
  result<int> code = -1;
  std::vector<std::vector<std::string>> relaunched;
  std::optional<Error> relaunchError;
  std::function<result<>()> onRelaunch;  // in place of the recording one

  // The relaunch callback records the attempt before it reports relaunchError, so a failed
  // relaunch is counted as well. onRelaunch, when set, replaces both steps.
  explicit harness(game* g, sessionTimeouts timeouts = {}, loopClock& c = realClock())
      : s(titled("T"), *g, tray, out.w, [this]() -> result<> {
          if (onRelaunch) return onRelaunch();
          relaunched.push_back({"relaunch"});
          if (relaunchError) return fail(*relaunchError);
          return {};
        }, timeouts, c) {}
  // A test left early by a failed ASSERT still has its thread running, and destroying a joinable
  // std::thread terminates the program. The loop is therefore told to end through the signal pipe
  // and then joined.
  ~harness() {
    if (th.joinable()) {
      cancel();
      th.join();
    }
  }
  void start() {
    th = std::thread([this] { code = s.run(ctx.r, in.r); });
  }
  void send(const std::string& text) { ASSERT_EQ(write(in.w, text.data(), text.size()), (ssize_t)text.size()); }
  // Sends text and waits until the session has read it: what it read is
  // handled before its next wait.
  void sendRead(const std::string& text) {
    send(text);
    // FIONREAD gives the number of bytes still unread in the pipe; at 0 the session has taken them
    // all. It may not have handled them yet, which is why callers wait for the clock to be idle
    // next.
    int left = 1;
    while (ioctl(in.r, FIONREAD, &left) == 0 && left > 0) std::this_thread::yield();
  }
  // The byte is not read back by the loop, so the descriptor stays readable and the request is not
  // lost if the loop is busy when it comes.
  void cancel() { (void)!write(ctx.w, "x", 1); }
  // The next line on the session's output, or "" after 5 s.
  std::string readLine() {
    std::string line;
    char c;
    pollfd p{out.r, POLLIN, 0};
    // Reads one byte at a time so that nothing behind the line feed is consumed; later output
    // stays for the next readLine() or pending(). The 5 s count anew for each byte.
    while (poll(&p, 1, 5000) == 1 && read(out.r, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Whatever the session wrote and has not been read yet.
  std::string pending() {
    std::string text;
    char buf[256];
    pollfd p{out.r, POLLIN, 0};
    // A timeout of 0 takes just what is there now. With a running session an empty result proves
    // little, so the tests ask after finish() or where no thread was started.
    while (poll(&p, 1, 0) == 1) {
      ssize_t n = read(out.r, buf, sizeof buf);
      // At the end of the pipe poll keeps reporting it, so without this the loop would not end.
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  // The exit code, or the message of the failure that ended the run.
  std::string finish() {
    // Joining first makes the thread's write to code visible here and guarantees that the run is
    // over.
    th.join();
    return code ? std::to_string(*code) : "error " + code.error().message();
  }
};

// Several carriage returns before one line feed go together: "b\r\r\n" is "b", and the "\r\n"
// after it is an empty line. NUL and invalid UTF-8 pass unchanged, since mending is left to
// handleLine(). "tail\r" has no line feed and comes out once the input has ended.
TEST(LineReader, Splitting) {
  pipePair p;
  static const char raw[] = "a\r\n\nb\r\r\n\r\nnul\0byte\n\xff\xfe\ntail\r";
  // Takes the length from the array because the text contains a NUL, at which a plain C string
  // would stop; the 1 is the terminator.
  const std::string text(raw, sizeof raw - 1);
  ASSERT_EQ(write(p.w, text.data(), text.size()), (ssize_t)text.size());
  p.closeWrite();
  lineReader lr(p.r);
  std::vector<std::string> got;
  bool open = true;
  while (open) {
    // The lines are drained even after fill() has returned false, or the unterminated "tail" would
    // be missed.
    open = lr.fill();
    while (auto l = lr.next()) got.emplace_back(*l);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b", "", std::string("nul\0byte", 8), "\xff\xfe", "tail"}));
}

// Reads everything written to a pipe through a reader with that limit.
std::vector<std::string> readAll(const std::string& text, size_t limit) {
  // The writer needs its own thread: a pipe holds far less than the largest text, so a write on
  // this thread would block with no one reading.
  pipePair p;
  std::thread writer([&] {
    // A write may take part of the text, so the offset advances by what was accepted.
    for (size_t off = 0; off < text.size();) {
      ssize_t n = write(p.w, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Without closing the write end the reader would wait for more and the join below would not be
    // reached.
    p.closeWrite();
  });
  lineReader lr(p.r, limit);
  std::vector<std::string> got;
  bool open = true;
  while (open) {
    open = lr.fill();
    while (auto l = lr.next()) got.emplace_back(*l);
  }
  writer.join();
  return got;
}

// With a limit of 16, the fourth case drops the 100 x and the 40 y, each with one warning, and
// keeps "a", "b" and the unterminated "c". The last case has no line feed behind its x, so the
// line is given up while still incomplete and nothing remains to hand out at the end.
TEST(LineReader, LongLines) {
  struct {
    std::string text;
    std::vector<std::string> want;
    size_t warnings;
  } cases[] = {
      {"0123456789abcdef\nnext\n", {"0123456789abcdef", "next"}, 0},      // exactly the limit
      {"0123456789abcdef\r\nnext\n", {"0123456789abcdef", "next"}, 0},   // the line ending is not counted
      {"0123456789abcdefg\nnext\n", {"next"}, 1},                         // one byte over
      {"a\n" + std::string(100, 'x') + "\nb\n" + std::string(40, 'y') + "\nc", {"a", "b", "c"}, 2},
      {"a\n" + std::string(100, 'x'), {"a"}, 1},                           // over and never ended
  };
  for (const auto& c : cases) {
    warnings w;
    EXPECT_EQ(readAll(c.text, 16), c.want) << c.text;
    EXPECT_EQ(w.lines.size(), c.warnings) << c.text;
  }
  // 100 MiB without a line feed, then a command: the command still comes,
  // after one warning.
  warnings w;
  // 104857600 bytes against a limit of 1048576: the warning comes when the buffer first exceeds
  // the limit, and the bytes that follow are discarded in skipping mode without another one.
  std::string big(100 << 20, 'x');
  big += "\nheartbeat\n";
  EXPECT_EQ(readAll(big, lineReader::maxLine), (std::vector<std::string>{"heartbeat"}));
  EXPECT_EQ(w.lines, (std::vector<std::string>{"ignoring a line longer than 1048576 bytes\n"}));
}

// "exit" must match exactly: with a trailing space it is an unknown line while running, and is
// dropped without a warning once stopped. The last case gives its length, 13, because the text
// holds a NUL; the NUL and the cut-off \xc3 each become a replacement character.
TEST(Session, Lines) {
  struct {
    gameState state;
    std::string line;
    bool ends;
    std::string wantTooltip;  // of the model afterwards
    gameState wantState;
    // Empty when no notification is expected, which differs from "|", a notification with both
    // parts empty.
    std::string wantNote;     // "title|body" or ""
    std::string wantWarning;
  } cases[] = {
      {gameState::running, "exit", true, "", gameState::running, "", ""},
      {gameState::stopped, "exit", true, "", gameState::stopped, "", ""},
      {gameState::running, "exit ", false, "", gameState::running, "", "ignoring unknown line \"exit \"\n"},
      {gameState::stopped, "exit ", false, "", gameState::stopped, "", ""},
      {gameState::notResponding, "heartbeat", false, "", gameState::running, "", ""},
      {gameState::stopped, "heartbeat", false, "", gameState::stopped, "", ""},
      {gameState::running, "heartbeat x", false, "", gameState::running, "", "ignoring unknown line \"heartbeat x\"\n"},
      {gameState::running, "tooltip Day 3", false, "Day 3", gameState::running, "", ""},
      {gameState::running, "tooltip", false, "", gameState::running, "", ""},
      {gameState::running, "tooltip  a", false, " a", gameState::running, "", ""},
      {gameState::notResponding, "tooltip later", false, "later", gameState::notResponding, "", ""},
      {gameState::running, "tooltipx", false, "", gameState::running, "", "ignoring unknown line \"tooltipx\"\n"},
      {gameState::running, "notify Found a relic", false, "", gameState::running, "Found a relic|", ""},
      {gameState::running, "notify \t", false, "", gameState::running, "", ""},
      {gameState::running, "notify", false, "", gameState::running, "", ""},
      {gameState::running, "notify A\tB\tC", false, "", gameState::running, "A|B\tC", ""},
      {gameState::notResponding, "notify \tbody", false, "", gameState::notResponding, "|body", ""},
      {gameState::stopped, "notify A\tB", false, "", gameState::stopped, "", ""},
      {gameState::running, "", false, "", gameState::running, "", "ignoring unknown line \"\"\n"},
      {gameState::running, "Heartbeat", false, "", gameState::running, "", "ignoring unknown line \"Heartbeat\"\n"},
      // What reaches the bus is valid UTF-8 without NUL, however the game wrote it.
      {gameState::running, "tooltip Day\xff 3", false, "Day\xef\xbf\xbd 3", gameState::running, "", ""},
      {gameState::running, std::string("notify A\0B\tC\xc3", 13), false, "", gameState::running,
       "A\xef\xbf\xbd" "B|C\xef\xbf\xbd", ""},
  };
  for (const auto& c : cases) {
    recordingGame g;
    // No thread is started: handleLine() is called on this thread, so the model and the output can
    // be inspected directly afterwards.
    harness h(&g);
    sessionAccess::of(h.s).state = c.state;
    // Cleared so that the expected tooltip depends on the line alone and not on the model the
    // harness was built with.
    sessionAccess::of(h.s).tooltip = "";
    warnings w;
    auto ends = h.s.handleLine(c.line);
    ASSERT_TRUE(ends) << c.line;
    EXPECT_EQ(*ends, c.ends) << c.line;
    EXPECT_EQ(sessionAccess::of(h.s).tooltip, c.wantTooltip) << c.line;
    EXPECT_EQ(sessionAccess::of(h.s).state, c.wantState) << c.line;
    std::string note = h.tray.notes.empty() ? "" : h.tray.notes[0].first + "|" + h.tray.notes[0].second;
    EXPECT_EQ(note, c.wantNote) << c.line;
    EXPECT_EQ(w.lines.empty() ? "" : w.lines[0], c.wantWarning) << c.line;
    // Lines from the game get no answer, not even unknown ones; those show up as warnings.
    EXPECT_EQ(h.pending(), "") << c.line;
  }
  recordingGame g;
  harness h(&g);
  (void)h.s.handleLine("strip hidden");
  EXPECT_FALSE(sessionAccess::of(h.s).stripVisible);
  (void)h.s.handleLine("strip visible");
  EXPECT_TRUE(sessionAccess::of(h.s).stripVisible);
}

// Ids 3 to 6 give commands while the game runs. The same id must do nothing in a state whose view
// lacks or disables it, so 10 ends the session when stopped and is ignored when running.
TEST(Session, ClicksAndActivations) {
  struct {
    gameState state;
    trayEvent ev;
    // Empty means that the loop goes on; 0 means that the event ends the run with that code.
    std::optional<int> wantEnd;
    std::string wantOut;
  } cases[] = {
      {gameState::running, iconActivated{}, {}, "command open_panel\n"},
      {gameState::running, noticeInvoked{}, {}, "command open_notification\n"},
      {gameState::notResponding, iconActivated{}, {}, ""},
      {gameState::stopped, noticeInvoked{}, {}, ""},
      {gameState::running, menuClicked{3}, {}, "command open_panel\n"},
      {gameState::running, menuClicked{4}, {}, "command open_settings\n"},
      {gameState::running, menuClicked{5}, {}, "command toggle_strip\n"},
      {gameState::running, menuClicked{6}, {}, "command reset_position\n"},
      {gameState::running, menuClicked{7}, {}, ""},   // separator
      {gameState::running, menuClicked{1}, {}, ""},   // not in this view
      {gameState::running, menuClicked{10}, {}, ""},  // Close belongs to the stopped view
      {gameState::running, menuClicked{0}, {}, ""},
      {gameState::running, menuClicked{11}, {}, ""},
      {gameState::notResponding, menuClicked{3}, {}, ""},
      {gameState::notResponding, menuClicked{1}, {}, ""},
      {gameState::notResponding, menuClicked{2}, {}, ""},
      {gameState::stopped, menuClicked{9}, {}, ""},
      {gameState::stopped, menuClicked{3}, {}, ""},
      {gameState::stopped, menuClicked{10}, 0, ""},
      {gameState::stopped, menuClicked{8}, 0, ""},
      {gameState::notResponding, menuClicked{9}, 0, ""},  // killed at once, no command line
  };
  for (const auto& c : cases) {
    recordingGame g;
    harness h(&g);
    sessionAccess::of(h.s).state = c.state;
    const auto* click = std::get_if<menuClicked>(&c.ev);
    // Events other than menu clicks have no id; 0 stands in for them in the failure message and
    // matches neither 8 nor 9 below.
    const itemID id = click ? click->id : 0;
    const std::string what = std::to_string(static_cast<int>(c.state)) + " " + std::to_string(c.ev.index()) + " " +
                             std::to_string(id);
    auto end = h.s.handleEvent(c.ev);
    ASSERT_TRUE(end) << what;
    EXPECT_EQ(*end, c.wantEnd) << what;
    EXPECT_EQ(h.pending(), c.wantOut) << what;
    // Close, id 10, also ends the run but must leave the game alone, so an end by itself is not
    // enough to expect a kill.
    const bool killed = c.wantEnd && (id == 8 || id == 9);
    EXPECT_EQ(g.kills, killed ? 1 : 0) << what;
    EXPECT_EQ(h.relaunched.size(), c.wantEnd && id == 8 ? 1u : 0u) << what;
  }
}

// Activation tokens: a tray host's goes with the next click only, while it
// is fresh; a notification's with its own click. The line comes only when
// asked for (bringing the game forward sees the token either way); the game
// is wanted forward on the icon, Open adventure panel and a notification.
TEST(Session, ActivationTokens) {
  recordingGame g;
  manualClock clock;
  harness h(&g, {}, clock);
  std::vector<std::string> wanted;
  // Records "-" for a call without a token, which keeps it apart from no call at all.
  h.s.onGameWanted = [&](const tokenText& t) { wanted.push_back(t ? *t : "-"); };
  const auto token = [](const char* t) { return std::make_shared<const std::string>(t); };
  const auto out = [&](const trayEvent& ev) {
    EXPECT_TRUE(h.s.handleEvent(ev));
    return h.pending();
  };
  EXPECT_EQ(out(tokenGiven{token("a1")}), "");
  // The line is left out because activationTokens is off, yet the callback still receives "a1", as
  // the list at the end shows.
  EXPECT_EQ(out(iconActivated{}), "command open_panel\n");  // not asked for
  h.s.activationTokens = true;
  EXPECT_EQ(out(tokenGiven{token("b2")}), "");
  EXPECT_EQ(out(iconActivated{}), "activation-token b2\ncommand open_panel\n");
  EXPECT_EQ(out(iconActivated{}), "command open_panel\n");  // used up
  EXPECT_EQ(out(tokenGiven{token("c3")}), "");
  EXPECT_EQ(out(menuClicked{4}), "activation-token c3\ncommand open_settings\n");
  EXPECT_EQ(out(noticeInvoked{token("d4")}), "activation-token d4\ncommand open_notification\n");
  EXPECT_EQ(out(tokenGiven{token("e5")}), "");
  // "e5" belongs to a coming icon or menu click, so the notification goes without a token and "e5"
  // stays stored. It is found too old 5001 ms later.
  EXPECT_EQ(out(noticeInvoked{}), "command open_notification\n");  // not the item's
  clock.advance(session::tokenLife + std::chrono::milliseconds(1));
  EXPECT_EQ(out(iconActivated{}), "command open_panel\n");  // stale
  EXPECT_EQ(out(tokenGiven{token("f6")}), "");
  // A click while the game does not answer writes nothing but still takes "f6", so the click after
  // recovery has no token.
  sessionAccess::of(h.s).state = gameState::notResponding;
  EXPECT_EQ(out(iconActivated{}), "");
  sessionAccess::of(h.s).state = gameState::running;
  EXPECT_EQ(out(iconActivated{}), "command open_panel\n");  // spent on the click that did nothing
  // "c3" is missing because opening the settings does not ask for the game to come forward. The
  // three "-" at the end are the notification without a token, the stale "e5" and the spent "f6".
  EXPECT_EQ(wanted, (std::vector<std::string>{"a1", "b2", "-", "d4", "-", "-", "-"}));
}

// The game's own entries: its lines change them, a click on one comes back
// as its command while the game answers and it is enabled and shown.
TEST(Session, OwnEntries) {
  recordingGame g;
  harness h(&g);
  // After the id and the label come enabled, visible and the check mark, which is empty for an
  // entry that has none yet.
  sessionAccess::of(h.s).own = {{"pause", "Pause", true, true, {}}, {"mute", "Mute", true, true, {}}};
  warnings w;
  const auto click = [&](itemID id) {
    EXPECT_TRUE(h.s.handleEvent(menuClicked{id}));
    return h.pending();
  };
  EXPECT_EQ(click(11), "command pause\n");
  EXPECT_EQ(click(12), "command mute\n");
  // The entries' ids start at 11, so 13 would be index 2 of a list of two and must find nothing.
  EXPECT_EQ(click(13), "");
  // Four of the seven lines take effect. The other three name an unknown entry, use an unknown
  // word or give a blank label, and bring one warning each.
  for (const char* line : {"entry mute checked", "entry pause label  Resume ", "entry pause disabled",
                           "entry mute hidden", "entry nothing enabled", "entry pause explode", "entry pause label "}) {
    ASSERT_TRUE(h.s.handleLine(line));
  }
  // The new label has lost the spaces around it, and the later blank label has not replaced it.
  EXPECT_EQ(sessionAccess::of(h.s).own[0], (ownEntry{"pause", "Resume", false, true, {}}));
  EXPECT_EQ(sessionAccess::of(h.s).own[1], (ownEntry{"mute", "Mute", true, false, true}));
  EXPECT_EQ(w.lines, (std::vector<std::string>{"ignoring a line for no entry of the game's: \"nothing enabled\"\n",
                                                "ignoring unknown line \"entry pause explode\"\n",
                                                "ignoring unknown line \"entry pause label \"\n"}));
  EXPECT_EQ(click(11), "") << "disabled";
  EXPECT_EQ(click(12), "") << "hidden";
  (void)h.s.handleLine("entry pause enabled");
  (void)h.s.handleLine("entry mute shown");
  // Both entries are enabled and shown again at this point, so the state alone keeps the click
  // from having an effect.
  sessionAccess::of(h.s).state = gameState::notResponding;
  EXPECT_EQ(click(11), "") << "the game does not answer";
  sessionAccess::of(h.s).state = gameState::running;
  EXPECT_EQ(click(12), "command mute\n");
}

TEST(Session, RestartAndQuitFailures) {
  recordingGame g;
  // The kill itself fails: the error must come through with its text unchanged, and no relaunch
  // may be tried, since the old game could still be running.
  g.killError = Error("killing the game: operation not permitted");
  harness h(&g);
  sessionAccess::of(h.s).state = gameState::notResponding;
  for (itemID id : {itemRestart, itemQuit}) {
    auto end = h.s.handleEvent(menuClicked{id});
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message(), "killing the game: operation not permitted");
  }
  EXPECT_TRUE(h.relaunched.empty());
  EXPECT_EQ(h.pending(), "");

  recordingGame g2;
  harness h2(&g2);
  sessionAccess::of(h2.s).state = gameState::notResponding;
  // Here the kill works and the start of the new game fails, so the message gains the prefix
  // "restarting the game: ".
  h2.relaunchError = Error("exec: \"mossgrove\": executable file not found in $PATH");
  auto end = h2.s.handleEvent(menuClicked{itemRestart});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "restarting the game: exec: \"mossgrove\": executable file not found in $PATH");
}

TEST(SessionLoop, HeartbeatTimeout) {
  recordingGame g;
  manualClock clock;
  harness h(&g, {}, clock);
  h.start();
  ASSERT_TRUE(h.tray.waitTooltip("T"));
  h.send("tooltip Day 3\n");
  ASSERT_TRUE(h.tray.waitTooltip("Day 3"));
  // The first deadline counts from the start, before any heartbeat.
  ASSERT_TRUE(clock.waitIdle());
  // The two steps add up to exactly 10 s, the default limit; reaching the deadline is enough, it
  // need not be passed.
  clock.advance(9999ms);
  clock.advance(1ms);
  ASSERT_TRUE(h.tray.waitTooltip("T is not responding"));
  EXPECT_EQ(h.tray.last().items.size(), 9u);
  h.send("heartbeat\n");
  // The earlier tooltip comes back because the "not responding" text belongs to the view; the
  // model kept "Day 3" all along.
  ASSERT_TRUE(h.tray.waitTooltip("Day 3"));
  // Steady heartbeats keep it running past many time-outs.
  for (int i = 0; i < 16; ++i) {
    h.sendRead("heartbeat\n");
    // The bytes have been read, but the deadline moves when the line is handled. Waiting for the
    // loop to be idle again keeps the clock from jumping ahead of that.
    ASSERT_TRUE(clock.waitIdle());
    // Sixteen steps of 9 s make 144 s in all, and each heartbeat leaves 1 s to spare. The single
    // second after the loop uses up the last of it.
    clock.advance(9s);
  }
  EXPECT_EQ(h.tray.last().tooltip, "Day 3");
  ASSERT_TRUE(clock.waitIdle());
  clock.advance(1s);
  ASSERT_TRUE(h.tray.waitTooltip("T is not responding"));
  h.send("exit\n");
  EXPECT_EQ(h.finish(), "0");
  EXPECT_EQ(h.pending(), "");
}

TEST(SessionLoop, EventsErrorsAndEndings) {
  {
    recordingGame g;
    harness h(&g);
    h.start();
    h.tray.send(menuClicked{4});
    // Reading the command first makes sure the click was handled before the connection breaks.
    EXPECT_EQ(h.readLine(), "command open_settings");
    h.tray.breakDown(Error("lost the connection to the D-Bus session bus"));
    EXPECT_EQ(h.finish(), "error lost the connection to the D-Bus session bus");
    EXPECT_EQ(h.pending(), "");  // the error line is the caller's to write
    EXPECT_EQ(g.kills, 0);
  }
  {
    recordingGame g;
    harness h(&g);
    h.start();
    h.cancel();
    EXPECT_EQ(h.finish(), "0");
    EXPECT_EQ(g.kills, 0);
  }
  {
    // Input ends: stopped, lines dropped, and Restart still kills the game.
    recordingGame g;
    harness h(&g);
    h.start();
    // The end of the input marks the game as stopped although its process was not reported as
    // ended, so Restart must still kill it before relaunching.
    h.in.closeWrite();
    ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
    h.tray.send(menuClicked{itemRestart});
    EXPECT_EQ(h.finish(), "0");
    EXPECT_EQ(g.kills, 1);
    EXPECT_EQ(h.relaunched.size(), 1u);
  }
}

// A stopped game's icon that no host or system tray shows keeps nobody's
// attention: the tray goes after a grace, unless a host comes within it.
TEST(SessionLoop, StoppedAndShownNowhere) {
  {
    recordingGame g;
    manualClock clock;
    harness h(&g, {}, clock);
    h.start();
    // The icon is reported hidden before the game stops, so here the stop starts the 5 s wait. The
    // second half uses the opposite order, where the event starts it.
    h.tray.send(iconShown{false});
    EXPECT_EQ(h.readLine(), "icon hidden");
    h.in.closeWrite();
    ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
    ASSERT_TRUE(clock.waitIdle());
    // 4999 ms and 1 ms reach the 5000 ms limit exactly. Ending this way gives code 0 and leaves
    // the process alone.
    clock.advance(4999ms);
    ASSERT_TRUE(clock.waitIdle());
    clock.advance(1ms);
    EXPECT_EQ(h.finish(), "0");
    EXPECT_EQ(g.kills, 0);
  }
  {
    // A host within the grace gets the stopped icon, and the tray stays.
    recordingGame g;
    manualClock clock;
    harness h(&g, {}, clock);
    h.start();
    h.in.closeWrite();
    ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
    h.tray.send(iconShown{false});
    EXPECT_EQ(h.readLine(), "icon hidden");
    ASSERT_TRUE(clock.waitIdle());
    clock.advance(3s);
    // Comes 3 s into the 5 s wait and cancels it, so the 60 s that follow must not end the run.
    h.tray.send(iconShown{true});
    EXPECT_EQ(h.readLine(), "icon shown");
    ASSERT_TRUE(clock.waitIdle());
    clock.advance(60s);
    ASSERT_TRUE(clock.waitIdle());
    h.tray.send(menuClicked{itemClose});
    EXPECT_EQ(h.finish(), "0");
  }
}

TEST(SessionLoop, ClosedOutputIsHarmless) {
  // Writing to a pipe without a reader raises SIGPIPE, which would otherwise kill the test program
  // before the write could fail.
  signal(SIGPIPE, SIG_IGN);
  recordingGame g;
  harness h(&g);
  close(h.out.r);
  // Marks the end as closed, so that the pipe's destructor does not close the number a second
  // time.
  h.out.r = -1;
  h.start();
  h.tray.send(menuClicked{3});
  h.send("tooltip still here\n");
  // The tooltip arriving shows that the loop carried on with a closed output.
  ASSERT_TRUE(h.tray.waitTooltip("still here"));
  h.send("exit\n");
  EXPECT_EQ(h.finish(), "0");
}

// A real game process whose standard input is a pipe of the test's.
struct realGame {
  pid_t pid = -1;
  pipePair stdinPipe;
  std::unique_ptr<gameProcess> proc;
  explicit realGame(const char* script) {
    pid = fork();
    if (pid == 0) {
      // The pipe's own descriptors are close-on-exec, but the copy made by dup2 is not, so the
      // shell keeps its standard input and loses the rest. It therefore sees the end of its input
      // once the test closes the write end.
      dup2(stdinPipe.r, 0);
      execl("/bin/sh", "sh", "-c", script, nullptr);
      // Reached when exec fails. _exit leaves without running the test program's exit handlers in
      // the child.
      _exit(127);
    }
    // Works even if the shell has already ended, because an unreaped child keeps its pid.
    proc = std::move(*openGame(pid));
  }
  // Ends and reaps a game that a test left running. status() sets pid to -1 after reaping, since
  // the number could then be given to another process.
  ~realGame() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // "exit N", "signal N" or "running".
  std::string status(bool block = true) {
    int st;
    // Without blocking, waitpid returns 0 for a child that has not ended, which differs from pid
    // and so reads as "running".
    if (waitpid(pid, &st, block ? 0 : WNOHANG) != pid) return "running";
    pid = -1;
    if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
    return "exit " + std::to_string(WEXITSTATUS(st));
  }
};

// The shell blocks in read until the test sends a line feed, so the test decides when the game
// ends. The heartbeat sent afterwards must not revive it, which the last tooltip confirms.
TEST(SessionGame, EndSeenAtOnce) {
  realGame game("read x; exit 4");
  harness h(game.proc.get());
  h.start();
  ASSERT_TRUE(h.tray.waitTooltip("T"));
  (void)!write(game.stdinPipe.w, "\n", 1);
  ASSERT_TRUE(h.tray.waitTooltip("T stopped unexpectedly"));
  h.send("heartbeat\n");
  h.send("exit\n");
  EXPECT_EQ(h.finish(), "0");
  EXPECT_EQ(h.tray.last().tooltip, "T stopped unexpectedly");
  EXPECT_EQ(game.status(), "exit 4");
}

TEST(SessionGame, Quit) {
  struct {
    // The four cases cover a game that obeys, one that outlasts the 100 ms limit and is killed
    // with signal 9, one that sent no heartbeat for 50 ms and gets no "quit" line, and a signal
    // during the wait, which leaves the game running.
    const char* name;
    std::chrono::milliseconds heartbeat, quitLimit;
    bool answersQuit;   // the game ends by itself once told
    bool cancel;        // SIGINT or SIGTERM while quit waits
    bool wantQuitLine;
    std::string wantStatus;
  } cases[] = {
      {"game exits by itself", 10s, 5000ms, true, false, true, "exit 0"},
      {"quit ignored: killed", 10s, 100ms, false, false, true, "signal 9"},
      {"not responding: killed at once", 50ms, 5000ms, false, false, false, "signal 9"},
      {"signal while waiting: left running", 10s, 10000ms, false, true, true, "running"},
  };
  for (const auto& c : cases) {
    realGame game(c.answersQuit ? "read x; exit 0" : "read x");
    // Sets the heartbeat and quit limits; the kill and unseen limits keep their defaults.
    harness h(game.proc.get(), {c.heartbeat, c.quitLimit});
    h.start();
    if (!c.wantQuitLine) {
      // Quit must be clicked after the state has changed, or the game would still be asked with
      // "quit" instead of killed.
      ASSERT_TRUE(h.tray.waitTooltip("T is not responding")) << c.name;
    }
    h.tray.send(menuClicked{itemQuit});
    if (c.wantQuitLine) {
      // Seeing the line first makes sure the quit is under way before the game answers or the
      // signal comes.
      EXPECT_EQ(h.readLine(), "command quit") << c.name;
    }
    if (c.answersQuit) (void)!write(game.stdinPipe.w, "\n", 1);
    if (c.cancel) h.cancel();
    EXPECT_EQ(h.finish(), "0") << c.name;
    EXPECT_EQ(h.pending(), "") << c.name;
    // Blocks until the game has ended, except where it should still run: there waitpid would wait
    // without end.
    EXPECT_EQ(game.status(c.wantStatus != "running"), c.wantStatus) << c.name;
  }
}

TEST(SessionGame, RestartKillsBeforeRelaunching) {
  realGame game("read x");
  harness h(game.proc.get());
  std::string oldState;
  // Kept apart because status() resets game.pid.
  const pid_t old = game.pid;
  h.onRelaunch = [&]() -> result<> {
    // The old game must be gone (a zombie of ours) before the new one starts.
    std::ifstream stat("/proc/" + std::to_string(old) + "/stat");
    std::string pid, comm;
    // The file begins with the pid, the command name in parentheses and the state letter. The name
    // here is that of the shell, which has no space, so reading word by word finds the state.
    stat >> pid >> comm >> oldState;
    // The path does not exist, so this fails when the executable is looked up and no process is
    // started; its error text is what finish() then reports.
    return startDetached({"/nonexistent/mossgrove"});
  };
  h.start();
  h.tray.send(menuClicked{itemRestart});
  EXPECT_EQ(h.finish(), "error restarting the game: exec: \"/nonexistent/mossgrove\": no such file or directory");
  // "Z" is a process that has ended but has not been reaped: the kill was seen through before the
  // relaunch, and the test itself had not waited for the child yet.
  EXPECT_EQ(oldState, "Z");
  EXPECT_EQ(h.pending(), "");
  EXPECT_EQ(game.status(), "signal 9");
}

}  // namespace
}  // namespace mossgrove

// The tray's session loop: the game's line protocol, heartbeats, the game's
// end, tray events, and quitting or restarting the game, all in one poll.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "common/fd.h"
#include "tray/model.h"
#include "tray/process_linux.h"
#include "tray/tray.h"

namespace mossgrove {

// Splits an input descriptor into lines; trailing carriage returns and line
// feeds are removed. A line longer than the limit is a command no game
// means: it is dropped with a warning, its bytes thrown away as they come.
class lineReader {
 public:
  static constexpr size_t maxLine = 1 << 20;
  explicit lineReader(int fd, size_t limit = maxLine) : fd_(fd), limit_(limit) {}
  // Reads once; false once the input has ended or failed.
  bool fill();
  // The next complete line (or the last one at the end), valid until the
  // next call.
  std::optional<std::string_view> next();

 private:
  int fd_;
  std::string buf_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scan_ = 0;   // where the search for a line feed goes on
  bool ended_ = false;
  size_t limit_;
  bool skipping_ = false;  // inside a line past the limit
};

// How long the session waits for what.
struct sessionTimeouts {
  std::chrono::milliseconds heartbeat{10000};  // between heartbeats, before "not responding"
  std::chrono::milliseconds quit{5000};        // for the game to end after "quit"
  std::chrono::milliseconds kill{10000};       // for SIGKILL to be seen through
  std::chrono::milliseconds unseen{5000};      // a stopped game's icon that nobody shows, before the tray goes
};

class session {
 public:
  using clock = steadyClock;
  using relaunchFn = std::function<result<>()>;

  // The session holds nothing that can fail to be made: once built, the
  // tray may tell the game it is ready.
  // The model is the one the tray was opened with: the title, the words,
  // the game's own entries and the hidden ones.
  session(model initial, game& g, tray& t, int out, relaunchFn relaunch, sessionTimeouts timeouts = {},
          loopClock& c = realClock());

  // Called once, when the game's process has ended.
  std::function<void()> onGameEnded;
  // Whether "icon unavailable REASON" and "notifications unavailable
  // REASON" lines go to the game (asked for with --report-unavailable).
  bool reportUnavailable = false;
  // Whether a command that came with an activation token is preceded by
  // "activation-token TOKEN" (asked for with --activation-token).
  bool activationTokens = false;
  // Called after "command open_panel" or "command open_notification" (the
  // player asked for the game), with the click's token if there was one.
  std::function<void(const tokenText&)> onGameWanted;
  // How long a tray host's token waits for the click it came before.
  static constexpr std::chrono::seconds tokenLife{5};

  // Runs until the game says "exit", the user picks Close, a restart or quit
  // has gone through, or signalFd becomes readable (a caught SIGINT or
  // SIGTERM; not while a kill is being seen through). Gives the exit code,
  // or the failure that ended the run.
  result<int> run(int signalFd, int input);

  // True when the loop must end with code 0.
  result<bool> handleLine(std::string_view line);
  // Ends the loop with a code when it gives one.
  result<std::optional<int>> handleEvent(const trayEvent& ev);
  // The game's input ended or the game ended without saying so.
  void gameGone();
  void command(std::string_view name, const tokenText& token = nullptr);
  // What the view is computed from.
  const model& state() const { return m; }

 private:
  // The tests' way to put the model in a given state.
  friend struct sessionAccess;
  // What the loop is doing besides following the game.
  enum class phase {
    following,
    quitting,  // "quit" sent; waiting for the game to end by itself
    killing,   // SIGKILL sent; waiting to see the end
  };

  void restartHeartbeat();
  // "entry ID label TEXT | enabled | disabled | checked | unchecked | shown | hidden".
  void ownLine(std::string_view rest);
  // Sends SIGKILL and waits for the end in the loop; relaunches after it
  // when asked.
  result<std::optional<int>> beginKill(bool relaunchAfter);
  result<int> killSeen();
  void enter(phase p, std::chrono::milliseconds limit);
  // The tray host's token, once: it belongs to one click at most.
  tokenText takeToken();

  // What the view is computed from; the loop's own state.
  model m;
  game& g_;
  tray& t_;
  int out_;
  relaunchFn relaunch_;
  sessionTimeouts timeouts_;
  loopClock& clock_;
  // A deadline rather than a timer: a heartbeat only moves it.
  clock::time_point heartbeatDeadline_ = clock::time_point::max();
  phase phase_ = phase::following;
  clock::time_point phaseDeadline_ = clock::time_point::max();
  bool relaunchAfterKill_ = false;
  tokenText token_;
  clock::time_point tokenAt_;
  // Whether a tray host or a system tray shows the icon, once told.
  std::optional<bool> iconShown_;
  // When the tray goes because the stopped game's icon is shown nowhere.
  clock::time_point unseenDeadline_ = clock::time_point::max();
  // Starts or ends that wait as the game's state and the icon's change.
  void followUnseen();
};

}  // namespace mossgrove

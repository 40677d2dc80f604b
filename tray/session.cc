// The tray's session loop.
#include "tray/session.h"

#include <algorithm>
#include <poll.h>

#include <cerrno>

#include "common/text.h"
#include "common/warn.h"

namespace mossgrove {

namespace {

// Runs a poll loop around one model, which lines from the game and events from the tray both
// change. Input bytes pass through a line reader that bounds their length, then a line handler;
// tray events go to an event handler that writes commands back to the game or starts a quit or
// kill. A view is handed to the tray when the model differs from the last one shown, so handlers
// just change state. The current phase decides which descriptors are polled, and deadlines kept as
// time points bound the waits.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

bool lineReader::fill() {
  if (ended_) return false;
  // Handed-out bytes are dropped once they fill at least half the buffer: with start_ at 600 of
  // 1000, the other 400 move to the front; at 400 nothing moves. So a move copies no more bytes
  // than it drops. scan_ is at or past start_, so the subtraction cannot wrap.
  if (start_ > 0 && start_ * 2 >= buf_.size()) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  const size_t chunk = 65536;
  size_t old = buf_.size();
  buf_.resize(old + chunk);
  ssize_t n;
  // A signal that interrupts the read must not pass for the end of the input, which would show the
  // game as stopped.
  do {
    n = ::read(fd_, buf_.data() + old, chunk);
  } while (n < 0 && errno == EINTR);
  buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n <= 0) ended_ = true;
  return !ended_;
}

// Loops because a skipped or over-long line yields nothing and the search goes on behind it. An
// empty result means more input is needed or, after the end, that nothing is left.
std::optional<std::string_view> lineReader::next() {
  for (;;) {
    const size_t nl = buf_.find('\n', scan_);
    if (skipping_) {
      if (nl == std::string::npos) {
        buf_.clear();
        start_ = scan_ = 0;
        return std::nullopt;
      }
      start_ = scan_ = nl + 1;
      skipping_ = false;
      continue;
    }
    size_t end;
    if (nl != std::string::npos) {
      // Tested before the end-of-input case, so an over-long last line without a line feed is
      // dropped too. Clearing the buffer here and during the skip keeps memory bounded, however
      // long the line.
      end = nl + 1;
    } else if (buf_.size() - start_ > limit_) {
      warnf("ignoring a line longer than %zu bytes", limit_);
      skipping_ = true;
      buf_.clear();
      buf_.shrink_to_fit();
      start_ = scan_ = 0;
      return std::nullopt;
    } else if (ended_ && start_ < buf_.size()) {
      end = buf_.size();
    } else {
      // Remembers what has been searched, so that a long line arriving in many chunks is not
      // scanned from its start after each read.
      scan_ = buf_.size();
      return std::nullopt;
    }
    std::string_view line(buf_.data() + start_, end - start_);
    start_ = scan_ = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Measured after the line ending is removed: with a limit of 16, sixteen characters plus
    // "\r\n" pass. The positions have moved on already, so the loop continues with the following
    // line.
    if (line.size() > limit_) {
      warnf("ignoring a line longer than %zu bytes", limit_);
      continue;
    }
    return line;
  }
}

void session::command(std::string_view name, const tokenText& token) {
  std::string line;
  // The token and its command go out in one buffer, token first. A failed write is ignored, so a
  // game that has closed its end does not stop the tray.
  if (activationTokens && token) line = "activation-token " + *token + "\n";
  line += "command ";
  line += name;
  line += '\n';
  (void)writeAll(out_, line);
  if (onGameWanted && (name == "open_panel" || name == "open_notification")) onGameWanted(token);
}

// Clears the stored token even when it turns out too old, so a second call gives null. At an age
// of exactly 5 s it still counts.
tokenText session::takeToken() {
  tokenText t = std::move(token_);
  token_ = nullptr;
  if (t && clock_.now() - tokenAt_ > tokenLife) return nullptr;
  return t;
}

session::session(model initial, game& g, tray& t, int out, relaunchFn relaunch, sessionTimeouts timeouts,
                 loopClock& c)
    : m(std::move(initial)), g_(g), t_(t), out_(out), relaunch_(std::move(relaunch)), timeouts_(timeouts), clock_(c) {}

void session::restartHeartbeat() { heartbeatDeadline_ = clock_.now() + timeouts_.heartbeat; }

// May run twice, for the end of the input and for the end of the process; the second call leaves a
// running unseen deadline where it is.
void session::gameGone() {
  m.state = gameState::stopped;
  followUnseen();
}

// An icon state not yet told compares unequal to false, so the wait starts after an explicit
// "hidden". A deadline already set is kept; repeated events cannot push it back.
void session::followUnseen() {
  // A stopped game's Restart offer that no host or system tray shows (a
  // session nobody sees, as gamescope's game mode) would keep the tray, and
  // whatever waits for the game's children, for good.
  if (m.state != gameState::stopped || iconShown_ != false) {
    unseenDeadline_ = clock::time_point::max();
  } else if (unseenDeadline_ == clock::time_point::max()) {
    unseenDeadline_ = clock_.now() + timeouts_.unseen;
  }
}

result<bool> session::handleLine(std::string_view raw) {
  // The game's text reaches the bus, which takes only valid UTF-8 without
  // NUL: mended once, here, where it comes in.
  std::string mended;
  if (!isBusText(raw)) mended = toBusText(raw);
  const std::string_view line = mended.empty() ? raw : mended;
  if (line == "exit") return true;
  // Placed after "exit", which must end the tray in any state. Other lines are dropped here, so a
  // late heartbeat cannot bring a stopped game back to running.
  if (m.state == gameState::stopped) return false;
  size_t sp = line.find(' ');
  std::string_view first = line.substr(0, sp);
  // The first space alone separates, so "tooltip  a" sets " a", and a bare "tooltip" clears the
  // text.
  std::string_view rest = sp == line.npos ? std::string_view() : line.substr(sp + 1);
  if (line == "heartbeat") {
    m.state = gameState::running;
    restartHeartbeat();
  } else if (first == "tooltip") {
    m.tooltip.assign(utf8Prefix(rest, maxTextBytes));
  } else if (line == "strip visible") {
    m.stripVisible = true;
  } else if (line == "strip hidden") {
    m.stripVisible = false;
  } else if (first == "entry") {
    ownLine(rest);
  } else if (first == "notify") {
    // Splits at the first tab: "A\tB\tC" gives title "A" and body "B\tC". Without a tab everything
    // is title.
    size_t tab = rest.find('\t');
    std::string title(utf8Prefix(rest.substr(0, tab), maxTextBytes));
    std::string body(utf8Prefix(tab == rest.npos ? std::string_view() : rest.substr(tab + 1), maxBodyBytes));
    if (!title.empty() || !body.empty()) t_.notify(title, body);
  } else {
    warn("ignoring unknown line " + quote(line));
  }
  return false;
}

result<std::optional<int>> session::handleEvent(const trayEvent& ev) {
  if (auto* icon = std::get_if<iconShown>(&ev)) {
    (void)writeAll(out_, icon->shown ? "icon shown\n" : "icon hidden\n");
    iconShown_ = icon->shown;
    followUnseen();
    return std::nullopt;
  }
  if (auto* gone = std::get_if<unavailable>(&ev)) {
    if (reportUnavailable && gone->reason) {
      (void)writeAll(out_, std::string(gone->what) + " unavailable " + oneLine(*gone->reason) + "\n");
    }
    return std::nullopt;
  }
  if (auto* given = std::get_if<tokenGiven>(&ev)) {
    token_ = given->token;
    tokenAt_ = clock_.now();
    return std::nullopt;
  }
  if (auto* notice = std::get_if<noticeInvoked>(&ev)) {
    // Uses the notification's own token and leaves a stored one for the click it was given for.
    if (m.state == gameState::running) command("open_notification", notice->token);
    return std::nullopt;
  }
  // Taken before the state and item checks, so a click that has no effect still uses the token up.
  const tokenText token = takeToken();
  if (std::holds_alternative<iconActivated>(ev)) {
    if (m.state == gameState::running) command("open_panel", token);
    return std::nullopt;
  }
  const itemID id = std::get<menuClicked>(ev).id;
  // Looked up in the view of the current state, so a click from a menu drawn before the state
  // changed is ignored.
  auto it = m.view().item(id);
  if (!it || !it->enabled) return std::nullopt;
  switch (id) {
    case itemOpenPanel: command("open_panel", token); break;
    case itemSettings: command("open_settings", token); break;
    case itemToggleStrip: command("toggle_strip", token); break;
    case itemResetPosition: command("reset_position", token); break;
    case itemRestart: return beginKill(true);
    case itemQuit:
      // A game that is stopped or not responding would not act on "quit", so it is killed at once.
      if (m.state != gameState::running) return beginKill(false);
      command("quit");
      enter(phase::quitting, timeouts_.quit);
      break;
    case itemClose: return 0;
    default:
      if (id >= itemOwnFirst && static_cast<size_t>(id - itemOwnFirst) < m.own.size()) {
        command(m.own[static_cast<size_t>(id - itemOwnFirst)].id, token);
      }
      break;
  }
  return std::nullopt;
}

void session::ownLine(std::string_view rest) {
  const size_t sp = rest.find(' ');
  const std::string_view id = rest.substr(0, sp), what = sp == rest.npos ? std::string_view() : rest.substr(sp + 1);
  // A blank label falls through to the warning below and leaves the old label in place.
  auto e = std::find_if(m.own.begin(), m.own.end(), [&](const ownEntry& o) { return o.id == id; });
  if (e == m.own.end()) {
    warn("ignoring a line for no entry of the game's: " + quote(rest));
    return;
  }
  if (what.starts_with("label ") && !trimSpace(what.substr(6)).empty()) {
    e->label = std::string(utf8Prefix(trimSpace(what.substr(6)), maxTextBytes));
  } else if (what == "enabled" || what == "disabled") {
    e->enabled = what == "enabled";
  } else if (what == "checked" || what == "unchecked") {
    e->checked = what == "checked";
  } else if (what == "shown" || what == "hidden") {
    e->visible = what == "shown";
  } else {
    warn("ignoring unknown line " + quote("entry " + std::string(rest)));
  }
}

void session::enter(phase p, std::chrono::milliseconds limit) {
  phase_ = p;
  phaseDeadline_ = clock_.now() + limit;
}

result<std::optional<int>> session::beginKill(bool relaunchAfter) {
  if (auto r = g_.sendKill(); !r) return fail(r.error());
  relaunchAfterKill_ = relaunchAfter;
  // A game that is already gone, as when Restart is picked after a crash, is finished here without
  // another turn of the loop.
  if (g_.exited()) {
    auto code = killSeen();
    if (!code) return fail(code.error());
    return *code;
  }
  enter(phase::killing, timeouts_.kill);
  return std::nullopt;
}

// Reached once the game's end has been seen, so the old process is over before the new one starts.
result<int> session::killSeen() {
  if (relaunchAfterKill_) {
    if (auto r = relaunch_(); !r) return fail(wrap("restarting the game", r.error()));
  }
  return 0;
}

result<int> session::run(int signalFd, int input) {
  restartHeartbeat();
  lineReader lines(input);
  // Both descriptors stay readable after their end. Polling them further while following would
  // wake the loop without pause.
  bool linesOpen = true, watchExit = true;
  std::optional<model> shown;
  std::vector<trayEvent> events;
  enum slot { signalSlot, inputSlot, gameSlot, traySlot, xSlot, slotCount };
  for (;;) {
    // The view is built only when the model changed since the last one handed over.
    if (!shown || *shown != m) {
      if (auto r = t_.update(m.view()); !r) return fail(r.error());
      shown = m;
    }
    const bool following = phase_ == phase::following;
    pollfd fds[slotCount] = {
        // A kill is seen through whatever arrives meanwhile.
        {phase_ == phase::killing ? -1 : signalFd, POLLIN, 0},
        {following && linesOpen ? input : -1, POLLIN, 0},
        {!following || watchExit ? g_.exitedFd() : -1, POLLIN, 0},
        t_.pollEntry(),
        t_.xPollEntry(),
    };
    // Deadlines not in use stand at the maximum time point, so they drop out of the minimum.
    auto until = std::min({t_.wakeAt(), phaseDeadline_, unseenDeadline_});
    if (following && m.state == gameState::running) until = std::min(until, heartbeatDeadline_);
    if (clock_.wait(fds, slotCount, until) < 0) {
      if (errno == EINTR) continue;
      return fail(wrap("wait", errnoError(errno)));
    }
    if (fds[signalSlot].revents) return 0;
    const auto now = clock_.now();
    if (now >= unseenDeadline_) {
      warnf("the game has stopped and no tray shows its icon: ending after %s", durationText(timeouts_.unseen).c_str());
      return 0;
    }
    if (fds[traySlot].revents || fds[xSlot].revents || now >= t_.wakeAt()) {
      events.clear();
      if (auto r = t_.dispatch(events); !r) return fail(r.error());
      // Once a quit or kill is under way, clicks are no longer taken.
      for (size_t i = 0; i < events.size() && phase_ == phase::following; ++i) {
        auto end = handleEvent(events[i]);
        if (!end) return fail(end.error());
        if (*end) return **end;
      }
    }
    // The game's end is checked before the deadline, so a game that ends right at the limit is not
    // killed. A signal during this phase returns above and leaves the game running.
    if (phase_ == phase::quitting) {
      if (fds[gameSlot].revents) return 0;
      if (now < phaseDeadline_) continue;
      auto end = beginKill(false);
      if (!end) return fail(end.error());
      if (*end) return **end;
      continue;
    }
    if (phase_ == phase::killing) {
      if (fds[gameSlot].revents) return killSeen();
      if (now < phaseDeadline_) continue;
      return failf("the game did not exit within %s of SIGKILL", durationText(timeouts_.kill).c_str());
    }
    if (!following) continue;  // the phase began during this turn; its descriptors were not asked yet
    if (fds[inputSlot].revents) {
      // The result is kept until the lines are drained, because the final read can still release a
      // last line without a line feed.
      bool open = lines.fill();
      while (auto line = lines.next()) {
        auto end = handleLine(*line);
        if (!end) return fail(end.error());
        if (*end) return 0;
      }
      if (!open) {
        gameGone();
        linesOpen = false;
      }
    }
    // Heartbeats read in this same turn have moved the deadline already.
    if (m.state == gameState::running && clock_.now() >= heartbeatDeadline_) m.state = gameState::notResponding;
    // Comes after the input, so an "exit" written just before the process ended finishes the loop
    // instead of showing the game as stopped.
    if (fds[gameSlot].revents) {
      gameGone();
      watchExit = false;
      if (onGameEnded) onGameEnded();
    }
  }
}

}  // namespace mossgrove

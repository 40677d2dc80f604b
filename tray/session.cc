// The tray's session loop.
#include "tray/session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>

#include "common/text.h"

namespace mossgrove {

namespace {

itimerspec at(std::chrono::steady_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  itimerspec its{};
  its.it_value.tv_sec = ns / 1000000000;
  its.it_value.tv_nsec = ns % 1000000000;
  if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
  return its;
}

int pollRetry(pollfd* fds, nfds_t n, int timeoutMs) {
  for (;;) {
    int r = ::poll(fds, n, timeoutMs);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

result<std::unique_ptr<eventQueue>> eventQueue::create(size_t capacity) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(wrap("eventfd", errnoError(errno)));
  return std::unique_ptr<eventQueue>(new eventQueue(uniqueFd(fd), capacity));
}

bool eventQueue::trySend(trayEvent e) {
  std::lock_guard lock(mu_);
  if (q_.size() >= capacity_) return false;
  q_.push_back(std::move(e));
  const uint64_t one = 1;
  (void)!::write(efd_.get(), &one, sizeof one);
  return true;
}

std::optional<trayEvent> eventQueue::take() {
  std::lock_guard lock(mu_);
  if (q_.empty()) {
    // Cleared under the lock, so a record sent meanwhile keeps it readable.
    uint64_t n;
    (void)!::read(efd_.get(), &n, sizeof n);
    return std::nullopt;
  }
  trayEvent e = std::move(q_.front());
  q_.pop_front();
  return e;
}

bool lineReader::fill() {
  if (ended_) return false;
  if (start_ > 0 && start_ * 2 >= buf_.size()) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  const size_t chunk = 65536;
  size_t old = buf_.size();
  buf_.resize(old + chunk);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + old, chunk);
  } while (n < 0 && errno == EINTR);
  buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n <= 0) ended_ = true;
  return !ended_;
}

std::optional<std::string_view> lineReader::next() {
  size_t end;
  size_t nl = buf_.find('\n', scan_);
  if (nl != std::string::npos) {
    end = nl + 1;
  } else if (ended_ && start_ < buf_.size()) {
    end = buf_.size();
  } else {
    scan_ = buf_.size();
    return std::nullopt;
  }
  std::string_view line(buf_.data() + start_, end - start_);
  start_ = scan_ = end;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void session::command(std::string_view name) {
  std::string line = "command ";
  line += name;
  line += '\n';
  (void)writeAll(out, line);
}

void session::restartHeartbeat() {
  deadline_ = std::chrono::steady_clock::now() + heartbeatTimeout;
  // An armed timer that fires early is moved to the deadline then, so a
  // flood of heartbeats costs no system call each.
  if (!timerArmed_) {
    auto its = at(deadline_);
    ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &its, nullptr);
    timerArmed_ = true;
  }
}

void session::heartbeatFired() {
  uint64_t n;
  (void)!::read(timer_.get(), &n, sizeof n);
  if (!timerArmed_) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    auto its = at(deadline_);
    ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &its, nullptr);
    return;
  }
  timerArmed_ = false;
  if (m.state == stateRunning) m.state = stateNotResponding;
}

void session::crash() {
  m.state = stateStopped;
  itimerspec off{};
  if (timer_) ::timerfd_settime(timer_.get(), 0, &off, nullptr);
  timerArmed_ = false;
}

bool session::handleLine(std::string_view line) {
  if (line == "exit") return true;
  if (m.state == stateStopped) return false;
  size_t sp = line.find(' ');
  std::string_view first = line.substr(0, sp);
  std::string_view rest = sp == line.npos ? std::string_view() : line.substr(sp + 1);
  if (line == "heartbeat") {
    m.state = stateRunning;
    restartHeartbeat();
  } else if (first == "tooltip") {
    m.tooltip.assign(rest);
  } else if (line == "strip visible") {
    m.stripVisible = true;
  } else if (line == "strip hidden") {
    m.stripVisible = false;
  } else if (first == "notify") {
    size_t tab = rest.find('\t');
    std::string title(rest.substr(0, tab));
    std::string body(tab == rest.npos ? std::string_view() : rest.substr(tab + 1));
    if (!title.empty() || !body.empty()) t->notify(title, body);
  } else {
    (void)writeAll(2, "mossgrove-tray: ignoring unknown line " + quote(line) + "\n");
  }
  return false;
}

std::optional<int> session::handleEvent(int ctxFd, const trayEvent& ev) {
  if (ev.activated || ev.notice) {
    if (m.state == stateRunning) command(ev.notice ? "open_notification" : "open_panel");
    return std::nullopt;
  }
  auto it = m.view().item(ev.clicked);
  if (!it || !it->enabled) return std::nullopt;
  switch (ev.clicked) {
    case itemOpenPanel: command("open_panel"); break;
    case itemSettings: command("open_settings"); break;
    case itemToggleStrip: command("toggle_strip"); break;
    case itemResetPosition: command("reset_position"); break;
    case itemRestart: return restart();
    case itemQuit: return quit(ctxFd);
    case itemClose: return 0;
    default: break;
  }
  return std::nullopt;
}

int session::restart() {
  if (auto r = g->kill(); !r) {
    printError(out, "failed", r.error());
    return 1;
  }
  if (auto r = relaunch(); !r) {
    printError(out, "failed", wrap("restarting the game", r.error()));
    return 1;
  }
  return 0;
}

int session::quit(int ctxFd) {
  if (m.state == stateRunning) {
    command("quit");
    pollfd fds[2] = {{g->exitedFd(), POLLIN, 0}, {ctxFd, POLLIN, 0}};
    const auto limit = std::chrono::steady_clock::now() + quitTimeout;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      int n = pollRetry(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (n < 0) break;
      if (fds[0].revents || fds[1].revents) return 0;
      if (n == 0 && std::chrono::steady_clock::now() >= limit) break;
    }
  }
  if (auto r = g->kill(); !r) {
    printError(out, "failed", r.error());
    return 1;
  }
  return 0;
}

int session::run(int ctxFd, int input, eventQueue& events) {
  timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer_) {
    printError(out, "failed", wrap("heartbeat timer", errnoError(errno)));
    return 1;
  }
  timerArmed_ = false;
  restartHeartbeat();
  lineReader lines(input);
  bool linesOpen = true, watchExit = true;
  std::optional<model> shown;
  for (;;) {
    // The view is built only when the model changed since the last one handed over.
    if (!shown || *shown != m) {
      t->update(m.view());
      shown = m;
    }
    pollfd fds[5] = {
        {ctxFd, POLLIN, 0},
        {linesOpen ? input : -1, POLLIN, 0},
        {timer_.get(), POLLIN, 0},
        {watchExit ? g->exitedFd() : -1, POLLIN, 0},
        {events.fd(), POLLIN, 0},
    };
    if (pollRetry(fds, 5, -1) < 0) {
      printError(out, "failed", wrap("wait", errnoError(errno)));
      return 1;
    }
    if (fds[0].revents) return 0;
    if (fds[1].revents) {
      bool open = lines.fill();
      while (auto line = lines.next()) {
        if (handleLine(*line)) return 0;
      }
      if (!open) {
        crash();
        linesOpen = false;
      }
    }
    if (fds[2].revents) heartbeatFired();
    if (fds[3].revents) {
      crash();
      watchExit = false;
    }
    if (fds[4].revents) {
      while (auto ev = events.take()) {
        if (ev->err) {
          printError(out, "failed", *ev->err);
          return 1;
        }
        if (auto code = handleEvent(ctxFd, *ev)) return *code;
      }
    }
  }
}

}  // namespace mossgrove

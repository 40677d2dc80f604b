// Fakes for driving the tray's session without a desktop: a tray and a game
// that record what the session does to them (and, from manual_clock.h, a
// clock moved by hand).
// Shared by the unit tests, the flood benchmark and the fuzz target.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/fd.h"
#include "tests/manual_clock.h"
#include "tray/process_linux.h"
#include "tray/session.h"
#include "tray/tray.h"

namespace mossgrove {

// Records what the session hands to the tray; events are sent through it as
// the desktop would, from any thread.
// The session's model, for a test to put it in a state.
struct sessionAccess {
  static model& of(session& s) { return s.m; }
};

// A model of the given title, the rest its defaults.
inline model titled(std::string title) {
  model m;
  m.title = std::move(title);
  return m;
}

struct recordingTray : tray {
  std::mutex mu;
  std::condition_variable cv;
  bool keepViews = true;  // a flood keeps only the count
  size_t updateCount = 0;
  std::vector<view> updates;
  std::vector<std::pair<std::string, std::string>> notes;
  // Called on each update and notification, for checks of what is handed over.
  std::function<void(const view&)> onUpdate;
  std::function<void(const std::string&, const std::string&)> onNotify;
  std::vector<trayEvent> queued;
  std::optional<Error> failure;
  uniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void notify(const std::string& title, const std::string& body) override {
    if (onNotify) onNotify(title, body);
    std::lock_guard l(mu);
    notes.emplace_back(title, body);
  }
  result<> update(const view& v) override {
    if (onUpdate) onUpdate(v);
    std::lock_guard l(mu);
    ++updateCount;
    if (keepViews) updates.push_back(v);
    cv.notify_all();
    return {};
  }
  pollfd pollEntry() override { return {wake.get(), POLLIN, 0}; }
  clock::time_point wakeAt() override { return clock::time_point::max(); }
  result<> dispatch(std::vector<trayEvent>& out) override {
    uint64_t n;
    (void)!read(wake.get(), &n, sizeof n);
    std::lock_guard l(mu);
    if (failure) return fail(*failure);
    out.insert(out.end(), queued.begin(), queued.end());
    queued.clear();
    return {};
  }
  // An event, or the tray's failure, for the session's next turn.
  void send(trayEvent e) {
    std::lock_guard l(mu);
    queued.push_back(e);
    poke();
  }
  void breakDown(Error e) {
    std::lock_guard l(mu);
    failure = std::move(e);
    poke();
  }
  view last() {
    std::lock_guard l(mu);
    return updates.back();
  }
  // Waits (5 s at most) until the newest view has this tooltip.
  bool waitTooltip(const std::string& tooltip) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(5),
                       [&] { return !updates.empty() && updates.back().tooltip == tooltip; });
  }

 private:
  void poke() {
    const uint64_t one = 1;
    (void)!write(wake.get(), &one, sizeof one);
  }
};

// A game that ends only when killed, and records the kills.
struct recordingGame : game {
  uniqueFd fd{eventfd(0, EFD_CLOEXEC)};
  int kills = 0;
  bool ended = false;
  std::optional<Error> killError;
  int exitedFd() const override { return fd.get(); }
  bool exited() override { return ended; }
  result<> sendKill() override {
    ++kills;
    if (killError) return fail(*killError);
    ended = true;
    const uint64_t one = 1;
    (void)!write(fd.get(), &one, sizeof one);
    return {};
  }
};


}  // namespace mossgrove

// Fakes for driving the tray's session without a desktop: a tray and a game
// that record what the session does to them, and a clock moved by hand.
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
#include "tray/process_linux.h"
#include "tray/tray.h"

namespace mossgrove {

// Records what the session hands to the tray; events are sent through it as
// the desktop would, from any thread.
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

// Time that moves only when told. A wait whose deadline has come returns at
// once; otherwise it waits for a descriptor or for the time to be moved.
class manualClock : public loopClock {
 public:
  steadyTime now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  int wait(pollfd* fds, size_t n, steadyTime deadline) override {
    std::vector<pollfd> all(fds, fds + n);
    all.push_back({moved_.get(), POLLIN, 0});
    int r = ::poll(all.data(), all.size(), 0);
    if (r == 0 && now() < deadline) {
      {
        std::lock_guard l(mu_);
        idle_ = true;
      }
      idleCv_.notify_all();
      r = ::poll(all.data(), all.size(), -1);
    }
    {
      std::lock_guard l(mu_);
      idle_ = false;
    }
    uint64_t ticks;
    if (all.back().revents) (void)!read(moved_.get(), &ticks, sizeof ticks);
    for (size_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    return r < 0 ? r : r - (all.back().revents ? 1 : 0);
  }
  // Waits (5 s at most) until the loop waits with nothing to do: whatever
  // it had read is handled.
  bool waitIdle() {
    std::unique_lock l(mu_);
    return idleCv_.wait_for(l, std::chrono::seconds(5), [&] { return idle_; });
  }
  // Moves the time on, from any thread, and wakes the waiting loop.
  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard l(mu_);
      now_ += d;
    }
    const uint64_t one = 1;
    (void)!write(moved_.get(), &one, sizeof one);
  }

 private:
  std::mutex mu_;
  std::condition_variable idleCv_;
  bool idle_ = false;
  steadyTime now_ = steadyTime(std::chrono::hours(1));
  uniqueFd moved_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

}  // namespace mossgrove

// The tray's session loop: the game's line protocol, heartbeats, the game's end and tray events.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fd.h"
#include "tray/model.h"
#include "tray/process_linux.h"

namespace mossgrove {

// One report from the tray side; carries exactly one of its fields.
struct trayEvent {
  bool activated = false;  // the desktop activated the icon
  bool notice = false;     // the user invoked a notification's default action
  itemID clicked = 0;      // a click on that menu entry
  std::optional<Error> err;  // the tray has failed

  static trayEvent activation() { return make([](trayEvent& e) { e.activated = true; }); }
  static trayEvent noticeInvoked() { return make([](trayEvent& e) { e.notice = true; }); }
  static trayEvent click(itemID id) { return make([id](trayEvent& e) { e.clicked = id; }); }
  static trayEvent failure(Error err) { return make([&err](trayEvent& e) { e.err = std::move(err); }); }

 private:
  template <class F>
  static trayEvent make(F f) {
    trayEvent e;
    f(e);
    return e;
  }
};

// A bounded queue from the tray's threads to the session loop. Senders never
// wait: a record that finds the queue full is dropped.
class eventQueue {
 public:
  static result<std::unique_ptr<eventQueue>> create(size_t capacity = 16);
  bool trySend(trayEvent e);
  std::optional<trayEvent> take();
  // Readable while records may be waiting.
  int fd() const { return efd_.get(); }

 private:
  eventQueue(uniqueFd fd, size_t capacity) : efd_(std::move(fd)), capacity_(capacity) {}
  std::mutex mu_;
  std::deque<trayEvent> q_;
  uniqueFd efd_;
  size_t capacity_;
};

// The tray icon as the session sees it.
class tray {
 public:
  virtual ~tray() = default;
  virtual void close() = 0;
  // Returns at once; the notification is shown in the background.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Cheap when nothing changed.
  virtual void update(const view& v) = 0;
};

// Splits an input descriptor into lines without a length limit; trailing
// carriage returns and line feeds are removed.
class lineReader {
 public:
  explicit lineReader(int fd) : fd_(fd) {}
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
};

class session {
 public:
  model m;
  game* g = nullptr;
  tray* t = nullptr;
  int out = 1;
  std::function<result<>()> relaunch;
  std::chrono::milliseconds heartbeatTimeout{10000};
  std::chrono::milliseconds quitTimeout{5000};

  // Runs until the game says "exit", the user picks Close, restart or quit
  // go through, ctxFd becomes readable (a caught SIGINT or SIGTERM), or the
  // tray fails. Gives the exit code.
  int run(int ctxFd, int input, eventQueue& events);

  // True when the loop must end with code 0.
  bool handleLine(std::string_view line);
  // Ends the loop with code when it gives a value.
  std::optional<int> handleEvent(int ctxFd, const trayEvent& ev);
  int restart();
  int quit(int ctxFd);
  void crash();
  void command(std::string_view name);

 private:
  void restartHeartbeat();
  void heartbeatFired();

  uniqueFd timer_;
  std::chrono::steady_clock::time_point deadline_;
  bool timerArmed_ = false;
};

}  // namespace mossgrove

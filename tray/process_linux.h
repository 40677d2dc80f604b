// Following the game through a pidfd, killing it, and starting the relaunch command detached.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fd.h"

namespace mossgrove {

// The followed game process.
class game {
 public:
  virtual ~game() = default;
  // Becomes readable once the game has ended, and stays so.
  virtual int exitedFd() const = 0;
  // Whether the game has ended, without waiting.
  virtual bool exited() = 0;
  // Sends SIGKILL; the end shows on exitedFd. A game already gone is fine.
  virtual result<> sendKill() = 0;
};

class gameProcess : public game {
 public:
  int exitedFd() const override { return pidfd_.get(); }
  bool exited() override;
  result<> sendKill() override;

 private:
  friend result<std::unique_ptr<gameProcess>> openGame(int64_t pid);
  explicit gameProcess(uniqueFd fd) : pidfd_(std::move(fd)) {}
  uniqueFd pidfd_;
  bool done_ = false;
};

result<std::unique_ptr<gameProcess>> openGame(int64_t pid);

// Finds an executable the way a shell would: a name with a slash must be an
// executable file; one without is searched on PATH, refusing a match found
// only through a relative entry. Errors read "exec: "name": reason".
result<std::string> lookPath(const std::string& name);

// Once the game has ended, its standard output and error are let go of, so
// that a pipe it wrote to (game 2>&1 | tee log) ends with it while the tray
// still offers the restart: standard output goes nowhere (unless it is a
// socket: the client library's channel), and standard error to the journal
// where there is one (the messages stay readable), else nowhere.
void letGoOfGameStreams();

// Starts args in a new session with stdio on /dev/null and no other
// descriptor, a default signal mask and dispositions, and never waits for it.
result<> startDetached(const std::vector<std::string>& args);

}  // namespace mossgrove

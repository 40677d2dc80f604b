// A dbus-daemon of our own for in-process tests (no service directories),
// and a loop that serves several of our connections until a condition holds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tray/bus/wire.h"

// Starts a dbus-daemon for a test and drives client connections to it. The privateBus constructor
// writes a configuration into a new temporary directory, spawns the daemon and blocks until it
// reports its address, which connect() then uses. serveUntil polls and dispatches the wires on the
// calling thread. The destructor ends and reaps the daemon before it deletes the directory that
// holds its socket.
extern char** environ;

namespace mossgrove {

class privateBus {
 public:
  privateBus() {
    char tmpl[] = "/tmp/mossgrove-bus-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << dir_
                                      << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                         "<allow user=\"*\"/>"
                                         "</policy></busconfig>\n";
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 3 is the one --print-address names; the duplicate survives exec, while the pipe's
    // own ends are close-on-exec.
    posix_spawn_file_actions_adddup2(&fa, p[1], 3);
    std::string conf = "--config-file=" + dir_ + "/bus.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), conf.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=3"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    // Must precede the read: with our write end open, a daemon that failed to start would leave
    // the read blocked instead of at end of file.
    close(p[1]);
    char buf[512];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    // Drops the trailing newline: 5 bytes ending in one keep 4. Without output, address_ stays
    // empty.
    if (n > 0) address_.assign(buf, static_cast<size_t>(n) - (buf[n - 1] == '\n' ? 1 : 0));
  }
  ~privateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::string rm = "rm -rf " + dir_;
    (void)!std::system(rm.c_str());
  }
  const std::string& address() const { return address_; }
  std::unique_ptr<busWire> connect() const {
    auto w = busWire::connect(address_, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return w ? std::move(*w) : nullptr;
  }

 private:
  std::string dir_, address_;
  pid_t pid_ = 0;
};

// Dispatches the wires until done() holds or 5 s pass; whether it held.
inline bool serveUntil(std::initializer_list<busWire*> wires, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Rebuilt each round; the 20 ms limit gets done() and the deadline checked again even without
    // traffic.
    std::vector<pollfd> fds;
    for (busWire* w : wires) fds.push_back(w->pollEntry());
    ::poll(fds.data(), fds.size(), 20);
    for (busWire* w : wires) {
      if (!w->dispatch()) return done();
    }
  }
  return true;
}

}  // namespace mossgrove

// The session-bus connection: connecting within a time limit, finding the
// StatusNotifierWatcher, our bus name, and registration that follows the
// watcher from owner to owner.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "tray/bus.h"
#include "tray/tray.h"

namespace mossgrove {

// The session bus address, or an unsupported error.
result<std::string> sessionBusAddress();

class busConnection {
 public:
  using clock = std::chrono::steady_clock;

  // Connects (authentication and Hello within limit) and finds the watcher.
  static result<std::unique_ptr<busConnection>> open(std::chrono::milliseconds limit = std::chrono::seconds(5));
  busConnection(const busConnection&) = delete;
  busConnection& operator=(const busConnection&) = delete;

  sd_bus* bus() const { return bus_.get(); }
  // "org.kde" or "org.freedesktop", whichever watcher was found.
  const std::string& prefix() const { return prefix_; }
  const std::string& itemIface() const { return itemIface_; }
  // Our bus name, "<item interface>-<pid>-<n>": n is 1 unless another
  // process with our PID (in another PID namespace) holds that name.
  const std::string& service() const { return service_; }

  // Requests the bus name, follows the watcher's owner and registers once.
  result<> announce();

  pollfd pollEntry() const;
  clock::time_point wakeAt() const;
  // Processes everything that has arrived and whatever fell due; fails once
  // the connection is gone.
  result<> dispatch();

  // How long a new watcher owner settles before we register with it.
  std::chrono::milliseconds settleDelay{200};

 private:
  busConnection(busPtr bus, std::string prefix);
  int onOwnerChanged(sd_bus_message* m, sd_bus_error*);
  result<> registerNow();
  void registerLater();

  busPtr bus_;
  std::string prefix_, watcher_, itemIface_, service_;
  slotPtr ownerMatch_;
  pendingCalls calls_;
  std::optional<clock::time_point> registerAt_;
};

}  // namespace mossgrove

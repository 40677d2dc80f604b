// The session-bus connection: connecting within a time limit, finding the
// StatusNotifierWatcher, our bus name, and registration that follows the
// watcher from owner to owner.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "tray/bus/wire.h"
#include "tray/tray.h"

namespace mossgrove {

// The session bus address, or an unsupported error.
result<std::string> sessionBusAddress();

class busConnection {
 public:
  using clock = steadyClock;

  // Connects (authentication and Hello within limit) and finds the watcher.
  // With waitForHost a bus without one will do: the connection then follows
  // both watcher names, registers when one appears, and tells whether the
  // icon is shown through iconShown events. Connecting ends at once, with
  // canceledError(), when cancelFd (the caught signals' descriptor, or -1)
  // becomes readable.
  static result<std::unique_ptr<busConnection>> open(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                     bool waitForHost = false, int cancelFd = -1);
  busConnection(const busConnection&) = delete;
  busConnection& operator=(const busConnection&) = delete;

  busWire& wire() const { return *wire_; }
  // "org.kde" or "org.freedesktop", whichever watcher was found.
  const std::string& prefix() const { return prefix_; }
  const std::string& itemIface() const { return itemIface_; }
  // Our bus name, "<item interface>-<pid>-<n>": n is 1 unless another
  // process with our PID (in another PID namespace) holds that name.
  const std::string& service() const { return service_; }

  // Requests the bus name, follows the watcher's owner and registers once
  // (when there is a watcher). iconShown events go to events.
  result<> announce(std::vector<trayEvent>& events);
  // Whether a watcher under the other prefix was taken up since the last
  // call: the item must then be published under the new interface.
  bool takeIfaceChange() { return std::exchange(ifaceChanged_, false); }

  pollfd pollEntry() const;
  clock::time_point wakeAt() const;
  // Processes everything that has arrived and whatever fell due; fails once
  // the connection is gone.
  result<> dispatch();

  // Whether a tray host shows the icon, once known (with waitForHost).
  std::optional<bool> hostShows() const { return shown_; }
  // The caller tells the game whether the icon is shown, from hostShows()
  // and what else may show it; no iconShown event comes from here then.
  void leaveShownToCaller() { quietShown_ = true; }

  // How long a new watcher owner settles before we register with it.
  std::chrono::milliseconds settleDelay{200};

 private:
  busConnection(std::unique_ptr<busWire> wire, std::string prefix, bool waitForHost);
  void usePrefix(std::string prefix);
  void showIcon(bool shown);
  void onOwnerChanged(const busMessage& m);
  busMessage registration() const;
  result<> registerNow();
  void registerLater();

  std::unique_ptr<busWire> wire_;
  std::string prefix_, watcher_, itemIface_, service_;
  busWire::subscription ownerMatch_;
  std::optional<clock::time_point> registerAt_;
  bool waitForHost_ = false, hostless_ = false, ifaceChanged_ = false;
  std::optional<bool> shown_;  // whether a host shows it, as last told; nothing yet
  bool quietShown_ = false;
  std::vector<trayEvent>* events_ = nullptr;
};

}  // namespace mossgrove

// The tray icon as the session loop sees it, and what it reports back.
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "tray/model.h"

namespace mossgrove {

// The desktop activated the icon.
struct iconActivated {
  bool operator==(const iconActivated&) const = default;
};
// The user invoked the default action of one of our notifications.
struct noticeInvoked {
  bool operator==(const noticeInvoked&) const = default;
};
// The desktop reported a click on a menu entry.
struct menuClicked {
  itemID id = 0;
  bool operator==(const menuClicked&) const = default;
};
// Whether a StatusNotifierWatcher took the icon (only when the tray was told
// to wait for one).
struct iconShown {
  bool shown = false;
  bool operator==(const iconShown&) const = default;
};
// The bus refuses something for good: what ("icon": our item's name;
// "notifications": the notification server, hidden or absent) and why. The
// reason is shared, not held: g++ 12 at -O3 warns, wrongly, of a string
// moved about inside the events' variant.
struct unavailable {
  const char* what = "";
  std::shared_ptr<const std::string> reason;
  bool operator==(const unavailable& o) const {
    return std::string_view(what) == o.what && (reason && o.reason ? *reason == *o.reason : reason == o.reason);
  }
};
using trayEvent = std::variant<iconActivated, noticeInvoked, menuClicked, iconShown, unavailable>;

class tray {
 public:
  using clock = std::chrono::steady_clock;
  virtual ~tray() = default;
  // Returns at once; the notification is shown in the background.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Cheap when nothing changed.
  virtual result<> update(const view& v) = 0;

  // For the session's one poll: the descriptor with the events to wait for,
  // and the latest time to come back even when nothing arrives.
  virtual pollfd pollEntry() = 0;
  // A second descriptor: the X connection while the icon uses an X11 system
  // tray; fd -1 otherwise.
  virtual pollfd xPollEntry() { return {-1, 0, 0}; }
  virtual clock::time_point wakeAt() = 0;
  // Handles whatever has arrived or fallen due; events for the session are
  // appended to out. An error means the tray cannot go on.
  virtual result<> dispatch(std::vector<trayEvent>& out) = 0;
};

}  // namespace mossgrove

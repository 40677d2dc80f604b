// The tray icon as the session loop sees it, and what it reports back.
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "tray/model.h"

namespace mossgrove {

// An activation token: a compositor's leave for the game to come forward,
// which only the party that saw the click can ask for. Shared, as the
// reason below is.
using tokenText = std::shared_ptr<const std::string>;
inline bool sameToken(const tokenText& a, const tokenText& b) { return a && b ? *a == *b : a == b; }
// A peer's token when a line to the game can carry it as it is: 1 to 255
// printable ASCII characters without spaces. Null otherwise.
inline tokenText acceptToken(std::string_view given) {
  if (given.empty() || given.size() > 255) return nullptr;
  for (char c : given) {
    if (c <= ' ' || c > '~') return nullptr;
  }
  return std::make_shared<const std::string>(given);
}

// The desktop activated the icon.
struct iconActivated {
  bool operator==(const iconActivated&) const = default;
};
// A tray host's token for the activation or menu click that follows.
struct tokenGiven {
  tokenText token;
  bool operator==(const tokenGiven& o) const { return sameToken(token, o.token); }
};
// The user invoked the default action of one of our notifications; the
// server's token for it, if it sent one.
struct noticeInvoked {
  tokenText token;
  bool operator==(const noticeInvoked& o) const { return sameToken(token, o.token); }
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
using trayEvent = std::variant<iconActivated, tokenGiven, noticeInvoked, menuClicked, iconShown, unavailable>;

class tray {
 public:
  using clock = steadyClock;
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

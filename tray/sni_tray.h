// The tray on the session bus: the connection, the item, the menu and the
// notifier, driven from the session's own loop.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "tray/bus/connection.h"
#include "tray/bus/menu_object.h"
#include "tray/bus/notifier.h"
#include "tray/bus/status_item.h"
#include "tray/tray.h"
#include "tray/x11/xembed_icon.h"

namespace mossgrove {

class sniTray : public tray {
 public:
  // Decodes the icon, connects, finds the watcher, publishes the objects,
  // takes the bus name and registers. With waitForHost a bus without a
  // watcher will do (see busConnection::open).
  // With xembed (which implies waitForHost) the icon goes to an X11 system
  // tray whenever no watcher shows it; iconShown then tells whether either
  // does.
  // openAction labels the notifications' action.
  static result<std::unique_ptr<sniTray>> open(const std::string& title, const view& initial,
                                               bool waitForHost = false, bool xembed = false, int cancelFd = -1,
                                               const std::string& openAction = "Open");

  void notify(const std::string& title, const std::string& body) override { notifier_->notify(title, body); }
  result<> update(const view& v) override;
  pollfd pollEntry() override { return conn_->pollEntry(); }
  pollfd xPollEntry() override { return xembed_ ? xembed_->pollEntry() : pollfd{-1, 0, 0}; }
  // Events already waiting are handed over at once.
  clock::time_point wakeAt() override {
    if (!events_.empty() || (xembed_ && xembed_->holding())) return clock::time_point{};
    return xembedRetryAt_ ? std::min(conn_->wakeAt(), *xembedRetryAt_) : conn_->wakeAt();
  }
  result<> dispatch(std::vector<trayEvent>& out) override;

  const std::string& service() const { return conn_->service(); }
  busConnection& connection() { return *conn_; }

 private:
  sniTray() = default;
  // Declared first, so that it goes last: the objects' publications and
  // subscriptions on it end before it does.
  std::unique_ptr<busConnection> conn_;
  std::vector<trayEvent> events_;
  std::unique_ptr<statusItem> item_;
  std::unique_ptr<menuObject> menu_;
  std::unique_ptr<notifier> notifier_;
  // The X11 system tray side, connected the first time no watcher shows
  // the icon.
  void followXembed();
  // A connection that failed (a server resetting, not there yet) is tried
  // again after 1, 2, 4 ... 60 s.
  void xembedFailed();
  bool xembedWanted_ = false;
  std::optional<clock::time_point> xembedRetryAt_;
  std::chrono::seconds xembedBackoff_{1};
  std::optional<bool> reported_;
  view view_;
  std::string title_;
  std::unique_ptr<xembedIcon> xembed_;
};

}  // namespace mossgrove

// The tray on the session bus: the connection, the item, the menu and the
// notifier, driven from the session's own loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "tray/connection.h"
#include "tray/menu_object.h"
#include "tray/notifier.h"
#include "tray/status_item.h"
#include "tray/tray.h"
#include "tray/xembed_icon.h"

namespace mossgrove {

class sniTray : public tray {
 public:
  // Decodes the icon, connects, finds the watcher, publishes the objects,
  // takes the bus name and registers. With waitForHost a bus without a
  // watcher will do (see busConnection::open).
  // With xembed (which implies waitForHost) the icon goes to an X11 system
  // tray whenever no watcher shows it; iconShown then tells whether either
  // does.
  static result<std::unique_ptr<sniTray>> open(const std::string& title, const view& initial,
                                               bool waitForHost = false, bool xembed = false);

  void notify(const std::string& title, const std::string& body) override { notifier_->notify(title, body); }
  result<> update(const view& v) override;
  pollfd pollEntry() override { return conn_->pollEntry(); }
  pollfd xPollEntry() override { return xembed_ ? xembed_->pollEntry() : pollfd{-1, 0, 0}; }
  // Events already waiting are handed over at once.
  clock::time_point wakeAt() override { return events_.empty() ? conn_->wakeAt() : clock::time_point{}; }
  result<> dispatch(std::vector<trayEvent>& out) override;

  const std::string& service() const { return conn_->service(); }
  busConnection& connection() { return *conn_; }

 private:
  sniTray() = default;
  // Declared first, so the objects' slots go before the connection does.
  std::unique_ptr<busConnection> conn_;
  std::vector<trayEvent> events_;
  std::unique_ptr<statusItem> item_;
  std::unique_ptr<menuObject> menu_;
  std::unique_ptr<notifier> notifier_;
  // The X11 system tray side, connected the first time no watcher shows
  // the icon.
  void followXembed();
  bool xembedWanted_ = false, sniShown_ = false, xembedFailed_ = false;
  std::optional<bool> reported_;
  view view_;
  std::string title_;
  std::unique_ptr<xembedIcon> xembed_;
};

}  // namespace mossgrove

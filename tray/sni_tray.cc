// The tray on the session bus: start-up order, updates and dispatch.
#include "tray/sni_tray.h"

#include <cstdlib>

#include "common/warn.h"

namespace mossgrove {

// Builds the tray in steps, any of which ends the start-up when it fails, then runs it from the
// caller's loop. The notifier, the item, the menu and the X11 icon are handed one shared events_
// list, which dispatch passes on and empties. dispatch also moves the item when the watcher's
// interface changes, and lets followXembed switch between the bus and the X11 tray.
result<std::unique_ptr<sniTray>> sniTray::open(const std::string& title, const view& initial, bool waitForHost,
                                               bool xembed, int cancelFd, const std::string& openAction) {
  pixmap pix = builtinPixmap();
  std::unique_ptr<sniTray> t(new sniTray());
  t->xembedWanted_ = xembed;
  t->title_ = title;
  t->view_ = initial;
  auto conn = busConnection::open(std::chrono::seconds(5), waitForHost || xembed, cancelFd);
  if (!conn) return fail(conn.error());
  t->conn_ = std::move(*conn);
  // With an X11 system tray to fall back on, whether the icon is shown is
  // told from both, here.
  if (xembed) t->conn_->leaveShownToCaller();
  busWire& bus = t->conn_->wire();

  // Has to come before the item is published, since that call moves pix away.
  auto n = notifier::open(bus, title, toNotifyImage(pix), t->events_, openAction);
  if (!n) return fail(n.error());
  t->notifier_ = std::move(*n);
  auto item = statusItem::publish(bus, t->conn_->itemIface(), title, std::move(pix), initial.tooltip, t->events_);
  if (!item) return fail(item.error());
  t->item_ = std::move(*item);
  auto menu = menuObject::publish(bus, initial, t->events_);
  if (!menu) return fail(menu.error());
  t->menu_ = std::move(*menu);
  if (auto r = t->conn_->announce(t->events_); !r) return fail(r.error());
  return t;
}

// The view is stored before anything can fail, because followXembed gives view_ to an X11 icon it
// opens later. A tooltip that fails leaves the menu unchanged.
result<> sniTray::update(const view& v) {
  view_ = v;
  if (xembed_) xembed_->setView(v);
  if (auto r = item_->setToolTip(v.tooltip); !r) return r;
  return menu_->update(v);
}

result<> sniTray::dispatch(std::vector<trayEvent>& out) {
  auto r = conn_->dispatch();
  if (conn_->takeIfaceChange()) {
    if (auto moved = item_->moveTo(conn_->itemIface()); !moved) {
      return fail(wrap("publishing the item again", moved.error()));
    }
  }
  if (xembedWanted_) followXembed();
  out.insert(out.end(), events_.begin(), events_.end());
  events_.clear();
  return r;
}

void sniTray::followXembed() {
  const bool sniShown = conn_->hostShows().value_or(false);
  // Without a display there is no X11 system tray; the icon waits for a
  // watcher alone. One that never answers is waited for in the loop.
  const bool due = !xembedRetryAt_ || clock::now() >= *xembedRetryAt_;
  const char* display = !sniShown && !xembed_ && due ? std::getenv("DISPLAY") : nullptr;
  if (display && *display) {
    // A past retry time left set here would keep wakeAt in the past and the loop from sleeping.
    xembedRetryAt_.reset();
    auto x = xembedIcon::open(title_, builtinPixmap());
    if (x) {
      xembed_ = std::move(*x);
      xembed_->setView(view_);
    } else {
      warn("the X11 system tray: " + x.error().message());
      xembedFailed();
    }
  }
  if (xembed_) {
    xembed_->setWanted(!sniShown);
    if (auto r = xembed_->dispatch(events_); !r) {
      warn("the X11 system tray: " + r.error().message());
      xembed_.reset();
      xembedFailed();
    } else if (xembed_->docked()) {
      xembedBackoff_ = std::chrono::seconds(1);
    }
  }
  const bool shown = sniShown || (xembed_ && xembed_->docked());
  // reported_ starts empty, and an empty optional differs from both values, so the first pass
  // reports even false; after that only a change does.
  if (reported_ != shown) events_.push_back(iconShown{shown});
  reported_ = shown;
}

void sniTray::xembedFailed() {
  xembedRetryAt_ = clock::now() + xembedBackoff_;
  // The wait just used is doubled for the next failure: after 32 s, the 64 is cut to 60.
  xembedBackoff_ = std::min<std::chrono::seconds>(xembedBackoff_ * 2, std::chrono::seconds(60));
}

}  // namespace mossgrove

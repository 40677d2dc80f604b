// The tray on the session bus: start-up order, updates and dispatch.
#include "tray/sni_tray.h"

namespace mossgrove {

result<std::unique_ptr<sniTray>> sniTray::open(const std::string& title, const view& initial, bool waitForHost) {
  pixmap pix = builtinPixmap();
  std::unique_ptr<sniTray> t(new sniTray());
  auto conn = busConnection::open(std::chrono::seconds(5), waitForHost);
  if (!conn) return fail(conn.error());
  t->conn_ = std::move(*conn);
  sd_bus* bus = t->conn_->bus();

  auto n = notifier::open(bus, title, toNotifyImage(pix), t->events_);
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

result<> sniTray::update(const view& v) {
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
  out.insert(out.end(), events_.begin(), events_.end());
  events_.clear();
  return r;
}

}  // namespace mossgrove

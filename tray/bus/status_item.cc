// The StatusNotifierItem object: its properties, methods and tooltip signals.
#include "tray/bus/status_item.h"

#include "tray/bus/introspect.h"

namespace mossgrove {

namespace {

// Answers a host's property reads and method calls for the tray icon and turns clicks and
// activation tokens into trayEvents. publish() creates the object and registers it with the wire.
// After that, property and method indexes into the two tables arrive at writeProperty and
// callMethod. Events are appended to a vector the caller owns, so both that vector and the wire
// must outlive the item.
constexpr const char* itemPath = "/StatusNotifierItem";

// Each value is the index of its row in propertyTable, and writeProperty switches on it. Add,
// remove or move entries in both places at once: iconPixmap is 6 and must stay the seventh row.
enum property : size_t {
  category, id, title, status, windowId, iconName, iconPixmap, overlayIconName, overlayIconPixmap,
  attentionIconName, attentionIconPixmap, attentionMovieName, toolTip, itemIsMenu, menu,
};
constexpr busMemberSpec propertyTable[] = {
    {"Category", "s"},          {"Id", "s"},
    {"Title", "s"},             {"Status", "s"},
    {"WindowId", "i"},          {"IconName", "s"},
    {"IconPixmap", "a(iiay)"},  {"OverlayIconName", "s"},
    {"OverlayIconPixmap", "a(iiay)"}, {"AttentionIconName", "s"},
    {"AttentionIconPixmap", "a(iiay)"}, {"AttentionMovieName", "s"},
    {"ToolTip", "(sa(iiay)ss)"}, {"ItemIsMenu", "b"},
    {"Menu", "o"},
};
enum method : size_t { contextMenu, activate, secondaryActivate, scroll, provideToken };
constexpr busMethodSpec methods[] = {
    {"ContextMenu", "ii", ""},
    {"Activate", "ii", ""},
    {"SecondaryActivate", "ii", ""},
    {"Scroll", "is", ""},
    {"ProvideXdgActivationToken", "s", ""},
};
constexpr busMemberSpec signals[] = {{"NewToolTip", ""}};

// Writes an a(iiay) value: one picture, or an empty array when p is null. The 8 is the alignment
// D-Bus gives structs, and it applies even when no element follows.
void writePixmaps(busWriter& w, const pixmap* p) {
  const size_t a = w.openArray(8);
  if (p) {
    w.openStruct();
    w.i32(p->width);
    w.i32(p->height);
    w.bytes(p->argb);
  }
  w.closeArray(a);
}

}  // namespace

statusItem::statusItem(busWire& wire, const std::string& iface, std::string title, pixmap icon, std::string toolTip,
                       std::vector<trayEvent>& events)
    : wire_(wire),
      iface_(iface),
      title_(std::move(title)),
      toolTip_(std::move(toolTip)),
      document_(itemDocument(iface)),
      icon_(std::move(icon)),
      events_(&events) {}

const busInterfaceSpec& statusItem::table() {
  static const busInterfaceSpec spec{propertyTable, methods, signals};
  return spec;
}

result<std::unique_ptr<statusItem>> statusItem::publish(busWire& wire, const std::string& iface, std::string title,
                                                        pixmap icon, std::string toolTip,
                                                        std::vector<trayEvent>& events) {
  std::unique_ptr<statusItem> item(new statusItem(wire, iface, std::move(title), std::move(icon), std::move(toolTip),
                                                  events));
  // The wire keeps the raw pointer, so the item has to stay at one address. published_ is the last
  // member and is destroyed first, which takes the path out of the wire before the other fields
  // go.
  item->published_ = wire.publish(itemPath, item.get());
  return item;
}

result<> statusItem::moveTo(const std::string& iface) {
  iface_ = iface;
  // The introspection document is built from the interface name, so it has to change together with
  // iface_. The path stays the same, so the publication is kept.
  document_ = itemDocument(iface);
  return {};
}

result<> statusItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return {};
  // Stored before the signals go out, so a host that reads ToolTip in response gets the new text.
  toolTip_ = text;
  wire_.send(propertiesChanged(itemPath, {"ToolTip"}));
  wire_.send(busMessage::signal(itemPath, iface_, "NewToolTip"));
  return {};
}

void statusItem::writeProperty(size_t i, busWriter& w) const {
  switch (i) {
    case category: return w.str("ApplicationStatus");
    case id: return w.str("mossgrove-tray");
    case title: return w.str(title_);
    case status: return w.str("Active");
    case windowId: return w.i32(0);
    case iconPixmap: return writePixmaps(w, &icon_);
    case overlayIconPixmap:
    case attentionIconPixmap: return writePixmaps(w, nullptr);
    case itemIsMenu: return w.boolean(false);
    // Menu has type "o"; D-Bus encodes an object path just like a string.
    case menu: return w.str("/MenuBar");
    case toolTip:
      w.openStruct();
      w.str("");
      writePixmaps(w, nullptr);
      w.str(toolTip_);
      w.str("");
      return;
  }
  w.str("");  // the empty icon and movie names
}

void statusItem::callMethod(size_t i, busWire& wire, const busMessage& call) {
  // Activate and ProvideXdgActivationToken leave an event; the other methods only get the empty
  // reply below.
  if (i == activate) events_->push_back(iconActivated{});
  // Hosts hand it over just before the click it is for.
  if (i == provideToken) {
    if (tokenText t = acceptToken(call.read().str())) events_->push_back(tokenGiven{std::move(t)});
  }
  wire.reply(call, busMessage::replyTo(call));
}

}  // namespace mossgrove

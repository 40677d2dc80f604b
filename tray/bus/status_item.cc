// The StatusNotifierItem object: its properties, methods and tooltip signals.
#include "tray/bus/status_item.h"

#include "tray/bus/introspect.h"

namespace mossgrove {

namespace {

constexpr const char* itemPath = "/StatusNotifierItem";

constexpr busMemberSpec signals[] = {{"NewToolTip", ""}};

// A null p gives an empty array, a valid a(iiay) that says there is no picture; otherwise the
// array holds exactly one.
void writePixmaps(busWriter& w, const pixmap* p) {
  // D-Bus aligns structs to 8 bytes, and the padding before the first element is needed even when
  // the array is empty.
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
  using self = const busInterfaceObject&;
  // The cast is unchecked: it holds because only statusItem::spec() hands out this table, so o is
  // a statusItem.
  static constexpr auto item = [](self o) -> const statusItem& { return static_cast<const statusItem&>(o); };
  static constexpr busPropertySpec properties[] = {
      {"Category", "s", [](self, busWriter& w) { w.str("ApplicationStatus"); }},
      {"Id", "s", [](self, busWriter& w) { w.str("mossgrove-tray"); }},
      {"Title", "s", [](self o, busWriter& w) { w.str(item(o).title_); }},
      {"Status", "s", [](self, busWriter& w) { w.str("Active"); }},
      {"WindowId", "i", [](self, busWriter& w) { w.i32(0); }},
      {"IconName", "s", [](self, busWriter& w) { w.str(""); }},
      {"IconPixmap", "a(iiay)", [](self o, busWriter& w) { writePixmaps(w, &item(o).icon_); }},
      {"OverlayIconName", "s", [](self, busWriter& w) { w.str(""); }},
      {"OverlayIconPixmap", "a(iiay)", [](self, busWriter& w) { writePixmaps(w, nullptr); }},
      {"AttentionIconName", "s", [](self, busWriter& w) { w.str(""); }},
      {"AttentionIconPixmap", "a(iiay)", [](self, busWriter& w) { writePixmaps(w, nullptr); }},
      {"AttentionMovieName", "s", [](self, busWriter& w) { w.str(""); }},
      {"ToolTip", "(sa(iiay)ss)",
       [](self o, busWriter& w) {
         // The fields must follow the signature's order: icon name, pixmaps, title, text. Our text
         // goes in as the title, and the rest stays empty.
         w.openStruct();
         w.str("");
         writePixmaps(w, nullptr);
         w.str(item(o).toolTip_);
         w.str("");
       }},
      {"ItemIsMenu", "b", [](self, busWriter& w) { w.boolean(false); }},
      {"Menu", "o", [](self, busWriter& w) { w.str("/MenuBar"); }},
  };
  using call = const busMessage&;
  // Each method here returns nothing, so an empty reply ends the call; reply() itself skips
  // callers that want none.
  static constexpr auto answered = [](busWire& wire, call c) { wire.reply(c, busMessage::replyTo(c)); };
  static constexpr busMethodSpec methods[] = {
      {"ContextMenu", "ii", "", [](busInterfaceObject&, busWire& wire, call c) { answered(wire, c); }},
      {"Activate", "ii", "",
       [](busInterfaceObject& o, busWire& wire, call c) {
         // The click is only recorded here, for the owner of the vector to act on; that vector
         // must outlive the item.
         static_cast<statusItem&>(o).events_->push_back(iconActivated{});
         answered(wire, c);
       }},
      {"SecondaryActivate", "ii", "", [](busInterfaceObject&, busWire& wire, call c) { answered(wire, c); }},
      {"Scroll", "is", "", [](busInterfaceObject&, busWire& wire, call c) { answered(wire, c); }},
      // Hosts hand it over just before the click it is for.
      {"ProvideXdgActivationToken", "s", "",
       [](busInterfaceObject& o, busWire& wire, call c) {
         // A token that acceptToken turns down adds no event, yet the caller gets the same empty
         // reply.
         if (tokenText t = acceptToken(c.read().str())) {
           static_cast<statusItem&>(o).events_->push_back(tokenGiven{std::move(t)});
         }
         answered(wire, c);
       }},
  };
  static const busInterfaceSpec spec{properties, methods, signals};
  return spec;
}

result<std::unique_ptr<statusItem>> statusItem::publish(busWire& wire, const std::string& iface, std::string title,
                                                        pixmap icon, std::string toolTip,
                                                        std::vector<trayEvent>& events) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<statusItem> item(new statusItem(wire, iface, std::move(title), std::move(icon), std::move(toolTip),
                                                  events));
  // The wire keeps this bare pointer until published_ goes. As the last member, published_ is
  // destroyed first, so no call finds a half-destroyed item; the wire must outlive it.
  item->published_ = wire.publish(itemPath, item.get());
  return item;
}

result<> statusItem::moveTo(const std::string& iface) {
  // The name and the document change together, or introspection would describe an interface we no
  // longer answer to. The publication stays, being keyed by path alone.
  iface_ = iface;
  document_ = itemDocument(iface);
  return {};
}

result<> statusItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return {};
  // Stored before the signals go out, so a host that reads ToolTip in answer gets the new text.
  toolTip_ = text;
  wire_.send(propertiesChanged(itemPath, {"ToolTip"}));
  // It carries no arguments; hosts read the property again.
  wire_.send(busMessage::signal(itemPath, iface_, "NewToolTip"));
  return {};
}

}  // namespace mossgrove

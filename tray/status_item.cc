// The StatusNotifierItem object: its properties, methods and tooltip signals.
#include "tray/status_item.h"

#include "tray/introspect.h"

namespace mossgrove {

namespace {

// Serves the tray icon to desktop hosts through sd-bus. publish() builds the object and registers
// it with two static tables, and from then on sd-bus calls back into it: property reads end in
// getProperty(), activation in onActivate(), which appends to the events vector lent by the
// caller. That vector and the bus are held as plain pointers, so both must outlive the item.
// Changes of tooltip or interface run the other way, from the owner out to the hosts.
constexpr const char* itemPath = "/StatusNotifierItem";

// Writes an array of one pixmap, or an empty array for a null p, so the reply keeps its declared
// type either way. r carries the first error, and the later steps are then skipped.
int appendPixmaps(sd_bus_message* m, const pixmap* p) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (p) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", p->width, p->height);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p->argb.data(), p->argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

statusItem::statusItem(sd_bus* bus, const std::string& iface, std::string title, pixmap icon, std::string toolTip,
                       std::vector<trayEvent>& events)
    : bus_(bus),
      iface_(iface),
      title_(std::move(title)),
      toolTip_(std::move(toolTip)),
      document_(itemDocument(iface)),
      icon_(std::move(icon)),
      events_(&events) {}

statusItem::tables statusItem::vtables() {
  using self = statusItem;
  static constexpr auto get = propertyTrampoline<self, &self::getProperty>;
  // The flags must agree with setToolTip(): sd_bus_emit_properties_changed refuses a property
  // marked constant, and clients may cache those, so only ToolTip is marked as changing. The table
  // is static because sd-bus keeps a pointer to it, not a copy.
  static const sd_bus_vtable props[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("WindowId", "i", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconName", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("ItemIsMenu", "b", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  static const sd_bus_vtable methods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ContextMenu", "ii", "", (methodTrampoline<self, &self::onIgnored>), SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Activate", "ii", "", (methodTrampoline<self, &self::onActivate>), SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", (methodTrampoline<self, &self::onIgnored>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", (methodTrampoline<self, &self::onIgnored>), SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_VTABLE_END};

  return {props, methods};
}

result<std::unique_ptr<statusItem>> statusItem::publish(sd_bus* bus, const std::string& iface, std::string title,
                                                        pixmap icon, std::string toolTip,
                                                        std::vector<trayEvent>& events) {
  std::unique_ptr<statusItem> item(new statusItem(bus, iface, std::move(title), std::move(icon), std::move(toolTip),
                                                  events));
  if (auto r = item->exportObject(); !r) return fail(r.error());
  return item;
}

result<> statusItem::exportObject() {
  const auto [props, methods] = vtables();
  using self = statusItem;
  auto o = publishObject(bus_, itemPath, iface_.c_str(), props, methods, methodTrampoline<self, &self::onObject>, this);
  if (!o) return fail(wrap("exporting the item", o.error()));
  object_ = std::move(*o);
  return {};
}

result<> statusItem::moveTo(const std::string& iface) {
  object_ = {};
  iface_ = iface;
  // The document is built for one interface name, so it is renewed before the export that lets
  // hosts ask for it. If that export fails, the item stays off the bus, as the old one is already
  // gone.
  document_ = itemDocument(iface);
  return exportObject();
}

result<> statusItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return {};
  // Stored before the signals go out, because sd-bus calls getProperty() while building
  // PropertiesChanged and would otherwise send the old text.
  toolTip_ = text;
  int r = sd_bus_emit_properties_changed(bus_, itemPath, iface_.c_str(), "ToolTip", nullptr);
  if (r >= 0) r = sd_bus_emit_signal(bus_, itemPath, iface_.c_str(), "NewToolTip", "");
  if (r < 0) return fail(wrap("announcing the tooltip", busError(r)));
  return {};
}

// Each branch must append exactly the type declared in vtables(). A name without a branch falls to
// the last line, which fits only properties of type s.
int statusItem::getProperty(const char* property, sd_bus_message* reply, sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "mossgrove-tray");
  if (p == "Title") return sd_bus_message_append(reply, "s", title_.c_str());
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap") return appendPixmaps(reply, &icon_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return appendPixmaps(reply, nullptr);
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", "/MenuBar");
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = appendPixmaps(reply, nullptr);
    // The struct holds an icon name, pixmaps, a title and a description; the text goes in as the
    // title.
    if (r >= 0) r = sd_bus_message_append(reply, "ss", toolTip_.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return sd_bus_message_append(reply, "s", "");  // the empty icon and movie names
}

int statusItem::onActivate(sd_bus_message* m, sd_bus_error*) {
  // The position in m is not read. The event waits in the vector for its owner to collect it, and
  // stays queued even if the reply fails.
  events_->push_back(iconActivated{});
  return sd_bus_reply_method_return(m, "");
}

// The empty reply completes the call, where a method missing from the table would give the caller
// an error.
int statusItem::onIgnored(sd_bus_message* m, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int statusItem::onObject(sd_bus_message* m, sd_bus_error*) { return answerObjectCall(m, document_); }

}  // namespace mossgrove

// The dbusmenu object: layout, properties, clicks and the layout revision.
#include "tray/bus/menu_object.h"

#include <set>

#include <string_view>

#include "common/text.h"
#include "tray/bus/introspect.h"

namespace mossgrove {

namespace {

// Answers a desktop host's dbusmenu calls from a copy of the view and reports clicks back to the
// tray. table() ties method names and signatures to handlers that send the reply. The object
// starts with publish(); update() then swaps the view and, when the items differ, raises the
// revision and signals it, so that hosts ask for the layout again. The menu is flat: id 0 is the
// root and the items are its direct children. Clicks are appended to a vector the caller owns,
// which must outlive the object.
constexpr const char* menuPath = "/MenuBar";
const std::string menuIface = "com.canonical.dbusmenu";

constexpr busMemberSpec signals[] = {{"LayoutUpdated", "ui"}};
// The most unknown ids an EventGroup answer names, and the most entries a
// GetGroupProperties answer holds.
constexpr size_t maxIdErrors = 256, maxGroupEntries = 1024;

// On the wire a variant is its signature followed by its value, so sig() comes first. The last
// branch takes whatever is left as bool: a new alternative in propValue needs its own branch, or
// std::get throws.
void writeValue(busWriter& w, const propValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) {
    w.sig("s");
    w.str(*s);
  } else if (auto* i = std::get_if<int32_t>(&value)) {
    w.sig("i");
    w.i32(*i);
  } else {
    w.sig("b");
    w.boolean(std::get<bool>(value));
  }
}

void writeProps(busWriter& w, const propMap& props) {
  const size_t a = w.openArray(8);
  for (const auto& [name, value] : props) {
    w.openStruct();
    w.str(name);
    writeValue(w, value);
  }
  w.closeArray(a);
}

busMessage unknownItem(const busMessage& call, int32_t id) {
  return busMessage::errorTo(call, "org.freedesktop.DBus.Error.InvalidArgs", strf("no menu item %d", id));
}

}  // namespace

const busInterfaceSpec& menuObject::table() {
  using self = const busInterfaceObject&;
  static constexpr busPropertySpec properties[] = {
      {"Version", "u", [](self, busWriter& w) { w.u32(3); }},
      {"TextDirection", "s", [](self, busWriter& w) { w.str("ltr"); }},
      {"Status", "s", [](self, busWriter& w) { w.str("normal"); }},
      {"IconThemePath", "as", [](self, busWriter& w) { w.closeArray(w.openArray(4)); }},  // none
  };
  using call = const busMessage&;
  // Handlers receive the base type, so the cast holds only while this table is served by
  // menuObject instances. Being static, the helper is usable in the handlers without a capture.
  static constexpr auto menu = [](busInterfaceObject& o) -> menuObject& { return static_cast<menuObject&>(o); };
  static constexpr busMethodSpec methods[] = {
      {"GetLayout", "iias", "u(ia{sv}av)",
       [](busInterfaceObject& o, busWire& wire, call c) { wire.reply(c, menu(o).getLayout(c)); }},
      {"GetGroupProperties", "aias", "a(ia{sv})",
       [](busInterfaceObject& o, busWire& wire, call c) { wire.reply(c, menu(o).getGroupProperties(c)); }},
      {"GetProperty", "is", "v",
       [](busInterfaceObject& o, busWire& wire, call c) { wire.reply(c, menu(o).getProperty(c)); }},
      {"Event", "isvu", "",
       [](busInterfaceObject& o, busWire& wire, call c) {
         busReader in = c.read();
         const int32_t id = in.i32();
         if (in.str() == "clicked") menu(o).events_->push_back(menuClicked{id});
         wire.reply(c, busMessage::replyTo(c));
       }},
      {"EventGroup", "a(isvu)", "ai",
       [](busInterfaceObject& o, busWire& wire, call c) { wire.reply(c, menu(o).eventGroup(c)); }},
      {"AboutToShow", "i", "b",
       [](busInterfaceObject&, busWire& wire, call c) {
         busMessage r = busMessage::replyTo(c);
         r.write("b").boolean(false);
         wire.reply(c, r);
       }},
      {"AboutToShowGroup", "ai", "aiai",
       [](busInterfaceObject&, busWire& wire, call c) {
         busMessage r = busMessage::replyTo(c);
         busWriter w = r.write("aiai");
         w.closeArray(w.openArray(4));
         w.closeArray(w.openArray(4));
         wire.reply(c, r);
       }},
  };
  static const busInterfaceSpec spec{properties, methods, signals};
  return spec;
}

const std::string& menuObject::interfaceName() const { return menuIface; }
const std::string& menuObject::document() const { return menuDocument(); }

result<std::unique_ptr<menuObject>> menuObject::publish(busWire& wire, const view& initial,
                                                        std::vector<trayEvent>& events) {
  std::unique_ptr<menuObject> menu(new menuObject(wire, initial, events));
  // The wire gets a bare pointer, so the object lives on the heap and keeps its address when the
  // unique_ptr moves to the caller. published_ is the last member and thus destroyed first, while
  // the view still exists.
  menu->published_ = wire.publish(menuPath, menu.get());
  return menu;
}

result<> menuObject::update(const view& v) {
  // Compared before view_ is overwritten, or the two would always be equal. A view that differs in
  // other fields alone is stored without a signal.
  const bool relayout = v.items != view_.items;
  view_ = v;
  if (!relayout) return {};
  // Raised before sending, so the signal and the GetLayout it prompts carry the same number: the
  // first change takes it from 1 to 2.
  ++revision_;
  busMessage m = busMessage::signal(menuPath, menuIface, "LayoutUpdated");
  busWriter w = m.write("ui");
  w.u32(revision_);
  w.i32(0);
  wire_.send(m);
  return {};
}

propMap itemProperties(const menuItem& it) {
  if (it.separator) return {{"type", std::string("separator")}};
  propMap p = {{"label", it.label}, {"enabled", it.enabled}};
  // An item with no checked value gets neither toggle property; one whose value is false still
  // gets the checkmark type, with state 0. The state is an int32_t so that it goes out as i, not
  // b.
  if (it.checked) {
    p.emplace_back("toggle-type", std::string("checkmark"));
    p.emplace_back("toggle-state", int32_t{*it.checked ? 1 : 0});
  }
  return p;
}

std::optional<propMap> menuObject::properties(itemID id) const {
  if (id == 0) return propMap{{"children-display", std::string("submenu")}};
  auto it = view_.item(id);
  if (!it) return std::nullopt;
  return itemProperties(*it);
}

busMessage menuObject::getLayout(const busMessage& call) const {
  busReader in = call.read();
  const int32_t parent = in.i32(), depth = in.i32();
  auto props = properties(parent);
  if (!props) return unknownItem(call, parent);
  busMessage r = busMessage::replyTo(call);
  busWriter w = r.write("u(ia{sv}av)");
  w.u32(revision_);
  w.openStruct();
  w.i32(parent);
  writeProps(w, *props);
  const size_t children = w.openArray(1);
  // Items have no children of their own, so every depth but 0 gives the same answer, -1 included.
  // An item as parent gets its properties and an empty child array.
  if (parent == 0 && depth != 0) {
    for (const auto& it : view_.items) {
      w.sig("(ia{sv}av)");
      w.openStruct();
      w.i32(it.id);
      writeProps(w, itemProperties(it));
      w.closeArray(w.openArray(1));
    }
  }
  w.closeArray(children);
  return r;
}

busMessage menuObject::getGroupProperties(const busMessage& call) const {
  busReader in = call.read();
  std::vector<int32_t> ids;
  for (size_t end = in.openArray(4); in.more(end);) ids.push_back(in.i32());
  // An empty list asks for everything: with items 4 and 7 the ids become 0, 4, 7.
  if (ids.empty()) {
    ids.push_back(0);
    for (const auto& it : view_.items) ids.push_back(it.id);
  }
  busMessage r = busMessage::replyTo(call);
  busWriter w = r.write("a(ia{sv})");
  const size_t a = w.openArray(8);
  // An item asked for twice is answered twice, up to maxGroupEntries in
  // all: the answer stays small whatever the call repeats.
  size_t told = 0;
  for (int32_t id : ids) {
    auto props = properties(id);
    // An unknown id is left out without an error and, as the test stops there, does not count
    // towards the bound.
    if (!props || ++told > maxGroupEntries) continue;
    w.openStruct();
    w.i32(id);
    writeProps(w, *props);
  }
  w.closeArray(a);
  return r;
}

busMessage menuObject::getProperty(const busMessage& call) const {
  busReader in = call.read();
  const int32_t id = in.i32();
  const std::string_view name = in.str();
  auto props = properties(id);
  if (!props) return unknownItem(call, id);
  for (const auto& [n, v] : *props) {
    if (n != name) continue;
    busMessage r = busMessage::replyTo(call);
    busWriter w = r.write("v");
    writeValue(w, v);
    return r;
  }
  return busMessage::errorTo(call, "org.freedesktop.DBus.Error.InvalidArgs",
                             strf("menu item %d has no property %s", id, quote(name).c_str()));
}

busMessage menuObject::eventGroup(const busMessage& call) {
  busReader in = call.read();
  // Unknown ids told once each, up to a bound; clicks taken once each:
  // one call is one gesture of the player's.
  std::set<int32_t> idErrors, clicked;
  for (size_t end = in.openArray(8); in.more(end);) {
    in.openStruct();
    const int32_t id = in.i32();
    const std::string_view ev = in.str();
    // The event's data and timestamp go unused, but must be read past to reach the next struct.
    in.skip("v");
    in.u32();
    // The id is judged before the event name, so an unknown one is reported whatever the event.
    // Given (3, clicked), (3, clicked), (99, opened) and a view with 3 but not 99, one
    // menuClicked{3} is queued and the answer is [99].
    if (!properties(id)) {
      if (idErrors.size() < maxIdErrors) idErrors.insert(id);
    } else if (ev == "clicked" && clicked.insert(id).second) {
      events_->push_back(menuClicked{id});
    }
  }
  busMessage r = busMessage::replyTo(call);
  busWriter w = r.write("ai");
  const size_t a = w.openArray(4);
  for (int32_t id : idErrors) w.i32(id);
  w.closeArray(a);
  return r;
}

}  // namespace mossgrove

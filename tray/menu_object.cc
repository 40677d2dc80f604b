// The dbusmenu object: layout, properties, clicks and the layout revision.
#include "tray/menu_object.h"

#include <string_view>

#include "common/text.h"
#include "tray/introspect.h"

namespace mossgrove {

namespace {

// Publishes the tray's menu on the bus and answers dbusmenu calls from its own copy of the view.
// publish() must come first: it creates the object and registers its address with the tables from
// vtables(), whose signatures have to match what the handlers read and append. update() swaps the
// view and announces a new layout; a client then fetches it through onGetLayout, which sends the
// same revision_. Clicks do not act here but are appended to the caller's events vector, which
// therefore has to outlive the object. No lock is taken, so bus processing and update() must not
// run at the same time.
constexpr const char* menuPath = "/MenuBar";
constexpr const char* menuIface = "com.canonical.dbusmenu";

// Writes props as one a{sv} into m, in the order of the vector. After the first failure r stays
// negative and the remaining steps are skipped, so the caller gets the first error.
int appendProps(sd_bus_message* m, const propMap& props) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [name, value] : props) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
    if (auto* s = std::get_if<std::string>(&value)) {
      if (r >= 0) r = sd_bus_message_append(m, "v", "s", s->c_str());
    } else {
      if (r >= 0) r = sd_bus_message_append(m, "v", "b", static_cast<int>(std::get<bool>(value)));
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int unknownItem(sd_bus_error* e, int32_t id) {
  return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

// Pointers to both arrays are returned, and sd-bus refers to a vtable for as long as it is
// registered, so the arrays are static.
menuObject::tables menuObject::vtables() {
  using self = menuObject;
  static constexpr auto get = propertyTrampoline<self, &self::getProperty>;
  // The CONST flag promises that these values do not change while the object exists, which holds
  // since getProperty answers with fixed values.
  static const sd_bus_vtable props[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("TextDirection", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "as", get, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable methods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", (methodTrampoline<self, &self::onGetLayout>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", (methodTrampoline<self, &self::onGetGroupProperties>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", (methodTrampoline<self, &self::onGetProperty>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", (methodTrampoline<self, &self::onEvent>), SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", (methodTrampoline<self, &self::onEventGroup>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", (methodTrampoline<self, &self::onAboutToShow>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", (methodTrampoline<self, &self::onAboutToShowGroup>),
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_VTABLE_END};

  return {props, methods};
}

result<std::unique_ptr<menuObject>> menuObject::publish(sd_bus* bus, const view& initial,
                                                        std::vector<trayEvent>& events) {
  const auto [props, methods] = vtables();
  using self = menuObject;
  // The constructor is private, so make_unique cannot call it. The object lives on the heap
  // because its address is registered next and has to stay the same when the pointer is returned.
  std::unique_ptr<menuObject> menu(new menuObject(bus, initial, events));
  auto o = publishObject(bus, menuPath, menuIface, props, methods, methodTrampoline<self, &self::onObject>, menu.get());
  if (!o) return fail(wrap("exporting the menu", o.error()));
  menu->object_ = std::move(*o);
  return menu;
}

result<> menuObject::update(const view& v) {
  // Compared before view_ is replaced. A view that differs only outside items is taken over
  // silently, with the same revision; starting at 1, the first real change of items announces 2.
  const bool relayout = v.items != view_.items;
  view_ = v;
  if (!relayout) return {};
  ++revision_;
  // The 0 is the parent whose layout changed, the root, so the signal covers the whole menu. If
  // sending fails, the new view and revision are already in force and are served to later queries.
  if (int r = sd_bus_emit_signal(bus_, menuPath, menuIface, "LayoutUpdated", "ui", revision_, 0); r < 0) {
    return fail(wrap("announcing the menu layout", busError(r)));
  }
  return {};
}

int menuObject::onObject(sd_bus_message* m, sd_bus_error*) { return answerObjectCall(m, menuDocument()); }

propMap itemProperties(const menuItem& it) {
  if (it.separator) return {{"type", std::string("separator")}};
  return {{"label", it.label}, {"enabled", it.enabled}};
}
std::optional<propMap> menuObject::properties(itemID id) const {
  if (id == 0) return propMap{{"children-display", std::string("submenu")}};
  auto it = view_.item(id);
  if (!it) return std::nullopt;
  return itemProperties(*it);
}
int menuObject::getProperty(const char* property, sd_bus_message* reply, sd_bus_error*) {
  const std::string_view p = property;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  // Left for IconThemePath, the one property in the table without a branch above: an empty list of
  // paths.
  return sd_bus_message_append(reply, "as", 0);
}
int menuObject::onGetLayout(sd_bus_message* m, sd_bus_error* e) {
  int32_t parent, depth;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  auto props = properties(parent);
  if (!props) return unknownItem(e, parent);
  messagePtr reply;
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(m, &raw);
  // Taken over before r is checked, so the message is released on every way out; raw starts as
  // null for the case of failure.
  reply.reset(raw);
  if (r >= 0) r = sd_bus_message_append(reply.get(), "u", revision_);
  if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply.get(), "i", parent);
  if (r >= 0) r = appendProps(reply.get(), *props);
  if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "v");
  // Depth 0 asks for the item alone; since items have no children of their own, 1 and -1 give the
  // same reply. For a parent other than 0 the array stays empty.
  if (parent == 0 && depth != 0) {
    for (const auto& it : view_.items) {
      if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'v', "(ia{sv}av)");
      if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}av");
      if (r >= 0) r = sd_bus_message_append(reply.get(), "i", it.id);
      if (r >= 0) r = appendProps(reply.get(), itemProperties(it));
      if (r >= 0) r = sd_bus_message_append(reply.get(), "av", 0);
      if (r >= 0) r = sd_bus_message_close_container(reply.get());
      if (r >= 0) r = sd_bus_message_close_container(reply.get());
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply.get());
  if (r >= 0) r = sd_bus_message_close_container(reply.get());
  if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

int menuObject::onGetGroupProperties(sd_bus_message* m, sd_bus_error*) {
  const void* data;
  size_t size;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  // size counts bytes and an id takes four, so 8 gives two ids. Copied since an empty request is
  // filled in below.
  std::vector<int32_t> ids(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / 4);
  if (ids.empty()) {
    ids.push_back(0);
    for (const auto& it : view_.items) ids.push_back(it.id);
  }
  messagePtr reply;
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(m, &raw);
  reply.reset(raw);
  if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
  for (int32_t id : ids) {
    auto props = properties(id);
    // A client may still ask for an id from an older layout; it is left out and the rest answered.
    if (!props) continue;
    if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply.get(), "i", id);
    if (r >= 0) r = appendProps(reply.get(), *props);
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply.get());
  if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

int menuObject::onGetProperty(sd_bus_message* m, sd_bus_error* e) {
  int32_t id;
  const char* name;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  auto props = properties(id);
  if (!props) return unknownItem(e, id);
  for (const auto& [n, v] : *props) {
    if (n != name) continue;
    if (auto* s = std::get_if<std::string>(&v)) return sd_bus_reply_method_return(m, "v", "s", s->c_str());
    return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(std::get<bool>(v)));
  }
  // Reached for an id that exists but lacks the name, such as label on a separator or on the root.
  return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, quote(name).c_str());
}

int menuObject::onEvent(sd_bus_message* m, sd_bus_error*) {
  int32_t id;
  const char* eventId;
  int r = sd_bus_message_read(m, "is", &id, &eventId);
  if (r < 0) return r;
  // Queued, not handled here, so the reply goes out without waiting for what the click sets off.
  if (std::string_view(eventId) == "clicked") events_->push_back(menuClicked{id});
  return sd_bus_reply_method_return(m, "");
}

int menuObject::onEventGroup(sd_bus_message* m, sd_bus_error*) {
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  std::vector<int32_t> idErrors;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id;
    const char* eventId;
    if ((r = sd_bus_message_read(m, "is", &id, &eventId)) < 0) return r;
    std::string ev = eventId;
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    // Ids the view lacks are collected for the reply, whatever their event kind; with items 1 and
    // 2, clicks on 2 and 9 queue one event and return 9.
    if (!properties(id)) {
      idErrors.push_back(id);
    } else if (ev == "clicked") {
      events_->push_back(menuClicked{id});
    }
  }
  if (r < 0) return r;
  messagePtr reply;
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(m, &raw);
  reply.reset(raw);
  if (r >= 0) r = sd_bus_message_append_array(reply.get(), 'i', idErrors.data(), idErrors.size() * 4);
  if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

// False means the client need not fetch the layout again before showing it; changes are announced
// by update().
int menuObject::onAboutToShow(sd_bus_message* m, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int menuObject::onAboutToShowGroup(sd_bus_message* m, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

}  // namespace mossgrove

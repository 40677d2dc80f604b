// The tray's dbusmenu object at /MenuBar: layout, properties and clicks.
#include <string_view>

#include "common/text.h"
#include "tray/bus_util.h"
#include "tray/tray_linux.h"

namespace mossgrove {

namespace {

// Answers the dbusmenu calls on the tray's menu from view_ and turns clicks into tray events. The
// layout and property handlers build their replies from properties(), which covers the root as id
// 0 and the items of view_; the menu is flat, so only the root has children. They hold mu_ while
// reading view_ and sending, so that one reply does not mix two states. Reply building carries r
// along: after the first negative result each later step is skipped, and that error is what the
// handler returns.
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

// A separator carries only its type, so asking it for a label is an error; other items send both
// label and enabled.
propMap itemProperties(const menuItem& it) {
  if (it.separator) return {{"type", std::string("separator")}};
  return {{"label", it.label}, {"enabled", it.enabled}};
}
// Id 0 is the root, which is answered here without a lookup in the items; for an id the view lacks
// the result is empty, and the callers decide whether that is an error.
std::optional<propMap> sniTray::properties(itemID id) const {
  if (id == 0) return propMap{{"children-display", std::string("submenu")}};
  auto it = view_.item(id);
  if (!it) return std::nullopt;
  return itemProperties(*it);
}
int sniTray::getMenuProperty(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void*,
                             sd_bus_error*) {
  const std::string_view p = prop;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  // Names not handled above get an empty string array, so a property of another type needs its own
  // branch.
  return sd_bus_message_append(reply, "as", 0);
}
int sniTray::onGetLayout(sd_bus_message* m, void* self, sd_bus_error* e) {
  auto* t = static_cast<sniTray*>(self);
  int32_t parent, depth;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  std::lock_guard l(t->mu_);
  auto props = t->properties(parent);
  if (!props) return unknownItem(e, parent);
  messageRef reply;
  r = sd_bus_message_new_method_return(m, &reply.m);
  if (r >= 0) r = sd_bus_message_append(reply.m, "u", t->revision_);
  if (r >= 0) r = sd_bus_message_open_container(reply.m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply.m, "i", parent);
  if (r >= 0) r = appendProps(reply.m, *props);
  if (r >= 0) r = sd_bus_message_open_container(reply.m, 'a', "v");
  // Children go out only for the root and a depth other than 0: -1 and 1 give the same list, and a
  // request for a single item gets that item with no children.
  if (parent == 0 && depth != 0) {
    for (const auto& it : t->view_.items) {
      // The children array is made of variants, so each item struct needs a variant around it,
      // closed in reverse order below.
      if (r >= 0) r = sd_bus_message_open_container(reply.m, 'v', "(ia{sv}av)");
      if (r >= 0) r = sd_bus_message_open_container(reply.m, 'r', "ia{sv}av");
      if (r >= 0) r = sd_bus_message_append(reply.m, "i", it.id);
      if (r >= 0) r = appendProps(reply.m, itemProperties(it));
      if (r >= 0) r = sd_bus_message_append(reply.m, "av", 0);
      if (r >= 0) r = sd_bus_message_close_container(reply.m);
      if (r >= 0) r = sd_bus_message_close_container(reply.m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply.m);
  if (r >= 0) r = sd_bus_message_close_container(reply.m);
  if (r >= 0) r = sd_bus_send(nullptr, reply.m, nullptr);
  return r;
}

int sniTray::onGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  const void* data;
  size_t size;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  // size is in bytes, so 12 bytes are three ids. The ids are copied because data points into the
  // message and the list may be extended below.
  std::vector<int32_t> ids(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / 4);
  std::lock_guard l(t->mu_);
  // No ids means all of them, the root included.
  if (ids.empty()) {
    ids.push_back(0);
    for (const auto& it : t->view_.items) ids.push_back(it.id);
  }
  messageRef reply;
  r = sd_bus_message_new_method_return(m, &reply.m);
  if (r >= 0) r = sd_bus_message_open_container(reply.m, 'a', "(ia{sv})");
  for (int32_t id : ids) {
    auto props = t->properties(id);
    // Unknown ids are left out of the reply, unlike in onGetLayout and onGetProperty, which answer
    // with an error.
    if (!props) continue;
    if (r >= 0) r = sd_bus_message_open_container(reply.m, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply.m, "i", id);
    if (r >= 0) r = appendProps(reply.m, *props);
    if (r >= 0) r = sd_bus_message_close_container(reply.m);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply.m);
  if (r >= 0) r = sd_bus_send(nullptr, reply.m, nullptr);
  return r;
}

int sniTray::onGetProperty(sd_bus_message* m, void* self, sd_bus_error* e) {
  auto* t = static_cast<sniTray*>(self);
  int32_t id;
  const char* name;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  std::lock_guard l(t->mu_);
  auto props = t->properties(id);
  if (!props) return unknownItem(e, id);
  for (const auto& [n, v] : *props) {
    if (n != name) continue;
    if (auto* s = std::get_if<std::string>(&v)) return sd_bus_reply_method_return(m, "v", "s", s->c_str());
    return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(std::get<bool>(v)));
  }
  return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, quote(name).c_str());
}

int sniTray::onEvent(sd_bus_message* m, void* self, sd_bus_error*) {
  int32_t id;
  const char* eventId;
  int r = sd_bus_message_read(m, "is", &id, &eventId);
  if (r < 0) return r;
  // Other event kinds, such as hovered, are acknowledged and dropped.
  if (std::string_view(eventId) == "clicked") static_cast<sniTray*>(self)->emit(trayEvent::click(id));
  return sd_bus_reply_method_return(m, "");
}

int sniTray::onEventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  std::vector<int32_t> idErrors;
  std::lock_guard l(t->mu_);
  // Gives 0 at the end of the array and a negative value on a broken message, which the check
  // after the loop returns.
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id;
    const char* eventId;
    if ((r = sd_bus_message_read(m, "is", &id, &eventId)) < 0) return r;
    std::string ev = eventId;
    // The data and timestamp are unused but must be consumed, since a struct can only be left when
    // read to its end.
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if (!t->properties(id)) {
      idErrors.push_back(id);
    } else if (ev == "clicked") {
      t->emit(trayEvent::click(id));
    }
  }
  if (r < 0) return r;
  messageRef reply;
  r = sd_bus_message_new_method_return(m, &reply.m);
  if (r >= 0) r = sd_bus_message_append_array(reply.m, 'i', idErrors.data(), idErrors.size() * 4);
  if (r >= 0) r = sd_bus_send(nullptr, reply.m, nullptr);
  return r;
}

// False tells the client that it need not refresh the layout before showing it.
int sniTray::onAboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int sniTray::onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

}  // namespace mossgrove

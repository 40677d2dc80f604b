// The tray icon on the session bus: StatusNotifierItem, dbusmenu and desktop notifications.
#include "tray/tray_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/text.h"

namespace mossgrove {

namespace {

constexpr uint64_t callLimit = 5 * 1000 * 1000;  // µs
constexpr const char* menuIface = "com.canonical.dbusmenu";
constexpr const char* notifyDest = "org.freedesktop.Notifications";
constexpr const char* notifyPath = "/org/freedesktop/Notifications";

// Converts an sd-bus failure once, here: the bus error's message when there
// is one, else the errno text.
Error busError(int r, const sd_bus_error* e) {
  if (e && sd_bus_error_is_set(e)) return Error(e->message ? e->message : e->name, errorKind::failed, -r);
  return errnoError(-r);
}

struct busErrorGuard {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~busErrorGuard() { sd_bus_error_free(&e); }
};

struct messageRef {
  sd_bus_message* m = nullptr;
  ~messageRef() { sd_bus_message_unref(m); }
};

const char doctype[] =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

const char standardIfaces[] =
    "\t<interface name=\"org.freedesktop.DBus.Properties\">\n"
    "\t\t<method name=\"Get\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"property\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetAll\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Set\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"property\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"PropertiesChanged\">\n"
    "\t\t\t<arg name=\"interface\" type=\"s\"/>\n"
    "\t\t\t<arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
    "\t\t\t<arg name=\"invalidated_properties\" type=\"as\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n"
    "\t<interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "\t\t<method name=\"Introspect\">\n"
    "\t\t\t<arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t</interface>\n"
    "</node>\n";

const char itemTemplate[] =
    "<node>\n"
    "\t<interface name=\"%s\">\n"
    "\t\t<property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
    "\t\t<property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "\t\t<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "\t\t<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "\t\t<property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
    "\t\t<method name=\"ContextMenu\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Activate\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"SecondaryActivate\">\n"
    "\t\t\t<arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Scroll\">\n"
    "\t\t\t<arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"NewTitle\"/>\n"
    "\t\t<signal name=\"NewIcon\"/>\n"
    "\t\t<signal name=\"NewAttentionIcon\"/>\n"
    "\t\t<signal name=\"NewOverlayIcon\"/>\n"
    "\t\t<signal name=\"NewToolTip\"/>\n"
    "\t\t<signal name=\"NewStatus\">\n"
    "\t\t\t<arg name=\"status\" type=\"s\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n";

const char menuDocBody[] =
    "<node>\n"
    "\t<interface name=\"com.canonical.dbusmenu\">\n"
    "\t\t<property name=\"Version\" type=\"u\" access=\"read\"/>\n"
    "\t\t<property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "\t\t<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
    "\t\t<method name=\"GetLayout\">\n"
    "\t\t\t<arg name=\"parentId\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"recursionDepth\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"revision\" type=\"u\" direction=\"out\"/>\n"
    "\t\t\t<arg name=\"layout\" type=\"(ia{sv}av)\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetGroupProperties\">\n"
    "\t\t\t<arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"propertyNames\" type=\"as\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"properties\" type=\"a(ia{sv})\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"GetProperty\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"name\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"Event\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"eventId\" type=\"s\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"data\" type=\"v\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"timestamp\" type=\"u\" direction=\"in\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"EventGroup\">\n"
    "\t\t\t<arg name=\"events\" type=\"a(isvu)\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"AboutToShow\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"needUpdate\" type=\"b\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<method name=\"AboutToShowGroup\">\n"
    "\t\t\t<arg name=\"ids\" type=\"ai\" direction=\"in\"/>\n"
    "\t\t\t<arg name=\"updatesNeeded\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t\t<arg name=\"idErrors\" type=\"ai\" direction=\"out\"/>\n"
    "\t\t</method>\n"
    "\t\t<signal name=\"ItemsPropertiesUpdated\">\n"
    "\t\t\t<arg name=\"updatedProps\" type=\"a(ia{sv})\"/>\n"
    "\t\t\t<arg name=\"removedProps\" type=\"a(ias)\"/>\n"
    "\t\t</signal>\n"
    "\t\t<signal name=\"LayoutUpdated\">\n"
    "\t\t\t<arg name=\"revision\" type=\"u\"/>\n"
    "\t\t\t<arg name=\"parent\" type=\"i\"/>\n"
    "\t\t</signal>\n"
    "\t\t<signal name=\"ItemActivationRequested\">\n"
    "\t\t\t<arg name=\"id\" type=\"i\"/>\n"
    "\t\t\t<arg name=\"timestamp\" type=\"u\"/>\n"
    "\t\t</signal>\n"
    "\t</interface>\n";

const std::string& menuDoc() {
  static const std::string doc = std::string(doctype) + menuDocBody + standardIfaces;
  return doc;
}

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

std::string escapeMarkup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

propMap itemProperties(const menuItem& it) {
  if (it.separator) return {{"type", std::string("separator")}};
  return {{"label", it.label}, {"enabled", it.enabled}};
}

result<std::string> sessionBusAddress() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return std::string(addr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string path = (std::filesystem::path(runtime) / "bus").lexically_normal().string();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return fail(unsupported("no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus"));
}

std::optional<propMap> sniTray::properties(itemID id) const {
  if (id == 0) return propMap{{"children-display", std::string("submenu")}};
  auto it = view_.item(id);
  if (!it) return std::nullopt;
  return itemProperties(*it);
}

result<std::unique_ptr<sniTray>> sniTray::open(const std::string& title, const view& initial, eventQueue& events) {
  auto pix = decodePixmap(builtinIcon());
  if (!pix) return fail(wrap("decoding the icon", pix.error()));
  auto addr = sessionBusAddress();
  if (!addr) return fail(addr.error());

  std::unique_ptr<sniTray> t(new sniTray());
  int r = sd_bus_new(&t->bus_);
  if (r >= 0) r = sd_bus_set_address(t->bus_, addr->c_str());
  if (r >= 0) r = sd_bus_set_bus_client(t->bus_, 1);
  if (r >= 0) r = sd_bus_start(t->bus_);
  if (r < 0) return fail(wrap("connecting to the D-Bus session bus", errnoError(-r)));

  t->image_ = toNotifyImage(*pix);
  t->pixmap_ = std::move(*pix);
  t->events_ = &events;
  t->title_ = title;
  t->view_ = initial;
  t->toolTip_ = initial.tooltip;
  if (auto s = t->start(); !s) return fail(s.error());  // the destructor closes the connection

  t->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  sniTray* self = t.get();
  t->thread_ = std::thread([self] { self->loop(); });
  return t;
}

result<> sniTray::start() {
  // Find the watcher: the first prefix whose watcher name has an owner.
  std::string prefix;
  for (const char* p : {"org.kde", "org.freedesktop"}) {
    busErrorGuard err;
    messageRef reply;
    const std::string name = std::string(p) + ".StatusNotifierWatcher";
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &err.e, &reply.m, "s", name.c_str());
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply.m, "b", &owned);
    if (r < 0) return fail(wrap("looking for a StatusNotifierWatcher", busError(r, &err.e)));
    if (owned) {
      prefix = p;
      break;
    }
  }
  if (prefix.empty()) {
    return fail(unsupported(
        "no StatusNotifierWatcher on the D-Bus session bus: the desktop shows no StatusNotifierItem tray icons"));
  }
  watcher_ = prefix + ".StatusNotifierWatcher";
  itemIface_ = prefix + ".StatusNotifierItem";
  service_ = strf("%s-%d-1", itemIface_.c_str(), static_cast<int>(::getpid()));

  if (auto r = exportObjects(); !r) return r;

  {
    busErrorGuard err;
    messageRef reply;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", &err.e, &reply.m, "su", service_.c_str(), 4u);
    uint32_t code = 0;
    if (r >= 0) r = sd_bus_message_read(reply.m, "u", &code);
    if (r < 0) return fail(wrap("requesting the bus name " + service_, busError(r, &err.e)));
    if (code != 1) return failf("the bus name %s is taken", service_.c_str());
  }
  const auto addMatch = [this](const std::string& rule) -> result<> {
    busErrorGuard err;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "AddMatch", &err.e, nullptr, "s", rule.c_str());
    if (r < 0) return fail(busError(r, &err.e));
    return {};
  };
  if (auto r = addMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                        "member='NameOwnerChanged',arg0='" + watcher_ + "'");
      !r) {
    return fail(wrap("following the StatusNotifierWatcher", r.error()));
  }
  sd_bus_slot* filter = nullptr;
  if (int r = sd_bus_add_filter(bus_, &filter, onFilter, this); r < 0) {
    return fail(wrap("following the StatusNotifierWatcher", errnoError(-r)));
  }
  slots_.push_back(filter);
  if (auto r = addMatch("type='signal',interface='org.freedesktop.Notifications',path='/org/freedesktop/Notifications'");
      !r) {
    (void)writeAll(2, "mossgrove-tray: following notification clicks: " + r.error().message() + "\n");
  }
  return registerSync();
}

result<> sniTray::exportObjects() {
  static const sd_bus_vtable itemProps[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("WindowId", "i", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconName", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("ItemIsMenu", "b", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", getItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable itemMethods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ContextMenu", "ii", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Activate", "ii", "", onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", onIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable menuProps[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("TextDirection", "s", getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "as", getMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable menuMethods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", onGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", onGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", onGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", onEvent, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", onEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", onAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", onAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_VTABLE_END};

  const auto add = [this](const char* path, const char* iface, const sd_bus_vtable* vt, const char* what) -> result<> {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus_, &slot, path, iface, vt, this);
    if (r < 0) return fail(wrap(what, errnoError(-r)));
    slots_.push_back(slot);
    return {};
  };
  const auto addDoc = [this](const char* path, const char* what) -> result<> {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object(bus_, &slot, path, onObject, this);
    if (r < 0) return fail(wrap(what, errnoError(-r)));
    slots_.push_back(slot);
    return {};
  };
  if (auto r = add("/StatusNotifierItem", itemIface_.c_str(), itemProps, "exporting the item properties"); !r) return r;
  if (auto r = add("/StatusNotifierItem", itemIface_.c_str(), itemMethods, "exporting the item"); !r) return r;
  itemDoc_ = std::string(doctype) + strf(itemTemplate, itemIface_.c_str()) + standardIfaces;
  if (auto r = addDoc("/StatusNotifierItem", "exporting the item introspection"); !r) return r;
  if (auto r = add("/MenuBar", menuIface, menuProps, "exporting the menu properties"); !r) return r;
  if (auto r = add("/MenuBar", menuIface, menuMethods, "exporting the menu"); !r) return r;
  return addDoc("/MenuBar", "exporting the menu introspection");
}

namespace {

// RegisterStatusNotifierItem(service) for the watcher, ready to send.
int newRegisterCall(sd_bus* bus, const std::string& watcher, const std::string& service, sd_bus_message** m) {
  int r = sd_bus_message_new_method_call(bus, m, watcher.c_str(), "/StatusNotifierWatcher", watcher.c_str(),
                                         "RegisterStatusNotifierItem");
  if (r >= 0) r = sd_bus_message_append(*m, "s", service.c_str());
  return r;
}

void reportRegisterFailure(const Error& cause) {
  (void)writeAll(2, "mossgrove-tray: " + wrap("registering with the StatusNotifierWatcher", cause).message() + "\n");
}

}  // namespace

result<> sniTray::registerSync() {
  busErrorGuard err;
  messageRef call;
  int r = newRegisterCall(bus_, watcher_, service_, &call.m);
  if (r >= 0) r = sd_bus_call(bus_, call.m, callLimit, &err.e, nullptr);
  if (r < 0) return fail(wrap("registering with the StatusNotifierWatcher", busError(r, &err.e)));
  return {};
}

void sniTray::registerAsync() {
  messageRef call;
  int r = newRegisterCall(bus_, watcher_, service_, &call.m);
  const auto done = [](sd_bus_message* reply, void*, sd_bus_error*) -> int {
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) reportRegisterFailure(busError(-EIO, e));
    return 1;
  };
  if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, done, this, callLimit);
  if (r < 0) reportRegisterFailure(errnoError(-r));
}

sniTray::~sniTray() {
  if (thread_.joinable()) close();
  for (auto* s : slots_) sd_bus_slot_unref(s);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void sniTray::post(std::function<void()> f) {
  {
    std::lock_guard l(postMu_);
    posted_.push_back(std::move(f));
  }
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void sniTray::after(std::chrono::milliseconds d, std::function<void()> f) {
  timers_.emplace_back(std::chrono::steady_clock::now() + d, std::move(f));
}

void sniTray::close() {
  if (!thread_.joinable()) return;
  closing_ = true;
  post([] {});
  thread_.join();
}

void sniTray::lost() {
  if (!closing_) emit(trayEvent::failure(Error("lost the connection to the D-Bus session bus")));
}

void sniTray::loop() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard l(postMu_);
      work.swap(posted_);
    }
    for (auto& f : work) f();
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].first <= now) {
        auto f = std::move(timers_[i].second);
        timers_.erase(timers_.begin() + static_cast<ptrdiff_t>(i));
        f();
      } else {
        ++i;
      }
    }
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0 || closing_) {
      if (r < 0) lost();
      return;
    }
    // Everything posted must reach the wire before we sleep.
    sd_bus_flush(bus_);

    int timeoutMs = -1;
    uint64_t usec = UINT64_MAX;
    if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t nowUs = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
      timeoutMs = usec <= nowUs ? 0 : static_cast<int>((usec - nowUs + 999) / 1000);
    }
    for (const auto& [when, f] : timers_) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
      int t = static_cast<int>(std::max<int64_t>(ms, 0));
      if (timeoutMs < 0 || t < timeoutMs) timeoutMs = t;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
      lost();
      return;
    }
    if (fds[1].revents) {
      uint64_t n;
      (void)!::read(wake_.get(), &n, sizeof n);
    }
  }
}

void sniTray::update(const view& v) {
  bool tipChanged, itemsChanged;
  uint32_t revision;
  {
    std::lock_guard l(mu_);
    tipChanged = v.tooltip != view_.tooltip;
    itemsChanged = v.items != view_.items;
    view_ = v;
    if (itemsChanged) ++revision_;
    revision = revision_;
  }
  if (!tipChanged && !itemsChanged) return;
  post([this, tipChanged, itemsChanged, revision, tip = v.tooltip] {
    if (tipChanged) {
      toolTip_ = tip;
      sd_bus_emit_properties_changed(bus_, "/StatusNotifierItem", itemIface_.c_str(), "ToolTip", nullptr);
      sd_bus_emit_signal(bus_, "/StatusNotifierItem", itemIface_.c_str(), "NewToolTip", "");
    }
    if (itemsChanged) sd_bus_emit_signal(bus_, "/MenuBar", menuIface, "LayoutUpdated", "ui", revision, 0);
  });
}

void sniTray::notify(const std::string& title, const std::string& body) {
  post([this, title, body] {
    if (markup_ == markupState::yes || markup_ == markupState::no) return sendNotify(title, body);
    waiting_.emplace_back(title, body);
    if (markup_ == markupState::asking) return;
    markup_ = markupState::asking;
    const auto answered = [](sd_bus_message* reply, void* self, sd_bus_error*) -> int {
      auto* t = static_cast<sniTray*>(self);
      bool yes = false;
      if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* cap;
        while (sd_bus_message_read(reply, "s", &cap) > 0) yes = yes || std::string_view(cap) == "body-markup";
      }
      t->markup_ = yes ? markupState::yes : markupState::no;
      auto waiting = std::move(t->waiting_);
      for (auto& [s, b] : waiting) t->sendNotify(s, b);
      return 1;
    };
    messageRef call;
    int r = sd_bus_message_new_method_call(bus_, &call.m, notifyDest, notifyPath, notifyDest, "GetCapabilities");
    if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, answered, this, callLimit);
    if (r < 0) {
      markup_ = markupState::no;
      auto waiting = std::move(waiting_);
      for (auto& [s, b] : waiting) sendNotify(s, b);
    }
  });
}

void sniTray::sendNotify(const std::string& summary, const std::string& body) {
  const std::string text = markup_ == markupState::yes ? escapeMarkup(body) : body;
  messageRef call;
  int r = sd_bus_message_new_method_call(bus_, &call.m, notifyDest, notifyPath, notifyDest, "Notify");
  if (r >= 0) r = sd_bus_message_append(call.m, "susss", title_.c_str(), 0u, "", summary.c_str(), text.c_str());
  if (r >= 0) r = sd_bus_message_append(call.m, "as", 2, "default", "Open");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(call.m, "s", "image-data");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'v', "(iiibiiay)");
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'r', "iiibiiay");
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "iiibii", image_.width, image_.height, image_.rowStride,
                              static_cast<int>(image_.hasAlpha), image_.bitsPerSample, image_.channels);
  }
  if (r >= 0) r = sd_bus_message_append_array(call.m, 'y', image_.data.data(), image_.data.size());
  for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(call.m);
  if (r >= 0) r = sd_bus_message_append(call.m, "i", -1);
  const auto answered = [](sd_bus_message* reply, void* self, sd_bus_error*) -> int {
    auto* t = static_cast<sniTray*>(self);
    uint32_t id = 0;
    int rr = 0;
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (!e) rr = sd_bus_message_read(reply, "u", &id);
    if (e || rr < 0) {
      Error err = busError(rr < 0 ? rr : -EIO, e);
      (void)writeAll(2, "mossgrove-tray: showing a notification: " + err.message() + "\n");
      return 1;
    }
    // Clicks are believed only from the server that showed our notifications.
    if (const char* sender = sd_bus_message_get_sender(reply)) t->notifier_ = sender;
    std::lock_guard l(t->mu_);
    t->notices_[id] = true;
    return 1;
  };
  if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, answered, this, callLimit);
  if (r < 0) (void)writeAll(2, "mossgrove-tray: showing a notification: " + errnoText(-r) + "\n");
}

int sniTray::onFilter(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  if (!sd_bus_message_is_signal(m, nullptr, nullptr)) return 0;
  const char* sender = sd_bus_message_get_sender(m);
  const std::string_view from = sender ? sender : "";
  const char* sig = sd_bus_message_get_signature(m, 1);
  const std::string_view signature = sig ? sig : "";
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) {
    t->lost();
    t->closing_ = true;  // report it once
    return 0;
  }
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged") && from == "org.freedesktop.DBus" &&
      signature == "sss") {
    const char *name, *oldOwner, *newOwner;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && name == t->watcher_ && *newOwner) {
      // A host that registers its watcher name just before it listens
      // misses an immediate registration; give it a moment.
      t->after(t->settleDelay, [t] { t->registerAsync(); });
    }
    return 0;
  }
  const bool fromNotifier = !t->notifier_.empty() && from == t->notifier_;
  if (sd_bus_message_is_signal(m, "org.freedesktop.Notifications", "ActionInvoked") && fromNotifier &&
      signature == "us") {
    uint32_t id;
    const char* key;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    bool ours;
    {
      std::lock_guard l(t->mu_);
      auto it = t->notices_.find(id);
      ours = it != t->notices_.end() && it->second;
    }
    if (ours && std::string_view(key) == "default") t->emit(trayEvent::noticeInvoked());
  } else if (sd_bus_message_is_signal(m, "org.freedesktop.Notifications", "NotificationClosed") && fromNotifier &&
             signature.size() == 2 && signature[0] == 'u') {
    uint32_t id;
    if (sd_bus_message_read_basic(m, 'u', &id) < 0) return 0;
    std::lock_guard l(t->mu_);
    t->notices_.erase(id);
  }
  return 0;
}

int sniTray::onObject(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable", "Introspect")) {
    const std::string_view path = sd_bus_message_get_path(m);
    const std::string& doc = path == "/MenuBar" ? menuDoc() : t->itemDoc_;
    sd_bus_reply_method_return(m, "s", doc.c_str());
    return 1;
  }
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Set")) {
    sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Properties.Error.ReadOnly", "property is read-only");
    return 1;
  }
  return 0;
}

int sniTray::getItemProperty(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void* self,
                             sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  const std::string_view p = prop;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "mossgrove-tray");
  if (p == "Title") return sd_bus_message_append(reply, "s", t->title_.c_str());
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap") return appendPixmaps(reply, &t->pixmap_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return appendPixmaps(reply, nullptr);
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", "/MenuBar");
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = appendPixmaps(reply, nullptr);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", t->toolTip_.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return sd_bus_message_append(reply, "s", "");  // the empty icon and movie names
}

int sniTray::getMenuProperty(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void*,
                             sd_bus_error*) {
  const std::string_view p = prop;
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);
}

int sniTray::onActivate(sd_bus_message* m, void* self, sd_bus_error*) {
  static_cast<sniTray*>(self)->emit(trayEvent::activation());
  return sd_bus_reply_method_return(m, "");
}

int sniTray::onIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

namespace {

int unknownItem(sd_bus_error* e, int32_t id) {
  return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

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
  if (parent == 0 && depth != 0) {
    for (const auto& it : t->view_.items) {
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
  std::vector<int32_t> ids(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / 4);
  std::lock_guard l(t->mu_);
  if (ids.empty()) {
    ids.push_back(0);
    for (const auto& it : t->view_.items) ids.push_back(it.id);
  }
  messageRef reply;
  r = sd_bus_message_new_method_return(m, &reply.m);
  if (r >= 0) r = sd_bus_message_open_container(reply.m, 'a', "(ia{sv})");
  for (int32_t id : ids) {
    auto props = t->properties(id);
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
  if (std::string_view(eventId) == "clicked") static_cast<sniTray*>(self)->emit(trayEvent::click(id));
  return sd_bus_reply_method_return(m, "");
}

int sniTray::onEventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  std::vector<int32_t> idErrors;
  std::lock_guard l(t->mu_);
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id;
    const char* eventId;
    if ((r = sd_bus_message_read(m, "is", &id, &eventId)) < 0) return r;
    std::string ev = eventId;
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

int sniTray::onAboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int sniTray::onAboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

}  // namespace mossgrove

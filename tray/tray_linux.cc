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
#include "tray/bus_util.h"
#include "tray/introspect.h"

namespace mossgrove {

namespace {

// Bounds the calls that pass it. The sd_bus_call_method calls in start() take no limit and use the
// library's default.
constexpr uint64_t callLimit = 5 * 1000 * 1000;  // µs
constexpr const char* menuIface = "com.canonical.dbusmenu";
constexpr const char* notifyDest = "org.freedesktop.Notifications";
constexpr const char* notifyPath = "/org/freedesktop/Notifications";

// Appends an array of at most one image; a null p gives an empty but complete array, which the
// signature still requires. r carries the first error through, and the later steps are skipped.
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

// One pass over the input, so the ampersands it writes are not escaped again: "a<b & c" becomes
// "a&lt;b &amp; c". Quotes stay as they are.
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
// A set address is returned unchecked; an empty one counts as unset. Otherwise the runtime
// directory must hold a real socket, so /run/user/1000 gives unix:path=/run/user/1000/bus.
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
// What can fail without the bus is done first. The thread starts last, when all the fields it
// reads are filled; from then on the connection is used on that thread until close() has joined
// it. The queue is kept by address and must outlive the tray.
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

  // The notification image has to be made before the next line moves the pixels away.
  t->image_ = toNotifyImage(*pix);
  t->pixmap_ = std::move(*pix);
  t->events_ = &events;
  t->title_ = title;
  t->view_ = initial;
  t->toolTip_ = initial.tooltip;
  if (auto s = t->start(); !s) return fail(s.error());  // the destructor closes the connection

  t->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The thread holds the plain pointer: the object stays where it is when the unique_ptr is
  // returned.
  sniTray* self = t.get();
  t->thread_ = std::thread([self] { self->loop(); });
  return t;
}

// Runs on the caller's thread before the loop exists, which is why it may block. The order
// matters: the objects are exported before the name is taken, and the signals are followed before
// registering, so that a host finds a complete item and a watcher restarting meanwhile is noticed.
result<> sniTray::start() {
  // Find the watcher: the first prefix whose watcher name has an owner.
  std::string prefix;
  // With both watchers present org.kde wins. The prefix found here also names the item's interface
  // and bus name, so it must be settled before anything is exported.
  for (const char* p : {"org.kde", "org.freedesktop"}) {
    busErrorGuard err;
    messageRef reply;
    const std::string name = std::string(p) + ".StatusNotifierWatcher";
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &err.e, &reply.m, "s", name.c_str());
    // sd-bus stores a "b" in an int; a bool here would be overwritten past its end.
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
  // For process 4242 under org.kde this is org.kde.StatusNotifierItem-4242-1.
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
    // Any other answer is a failure: registering a name we do not own would point the watcher
    // elsewhere.
    if (code != 1) return failf("the bus name %s is taken", service_.c_str());
  }
  // Only asks the bus to deliver the signals; handling them is left to onFilter. The call waits
  // for its answer, so a refused rule is known here.
  const auto addMatch = [this](const std::string& rule) -> result<> {
    busErrorGuard err;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "AddMatch", &err.e, nullptr, "s", rule.c_str());
    if (r < 0) return fail(busError(r, &err.e));
    return {};
  };
  // arg0 narrows this to the watcher's own name; otherwise each client that comes or goes would
  // wake the loop.
  if (auto r = addMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                        "member='NameOwnerChanged',arg0='" + watcher_ + "'");
      !r) {
    return fail(wrap("following the StatusNotifierWatcher", r.error()));
  }
  // A filter sees incoming messages before the object handlers do. Its slot is kept for the
  // destructor to release.
  sd_bus_slot* filter = nullptr;
  if (int r = sd_bus_add_filter(bus_, &filter, onFilter, this); r < 0) {
    return fail(wrap("following the StatusNotifierWatcher", errnoError(-r)));
  }
  slots_.push_back(filter);
  // A refusal here is only reported: the icon and the notifications work without it, just not the
  // clicks on them. The rule names no sender, so onFilter has to check who sent a signal.
  if (auto r = addMatch("type='signal',interface='org.freedesktop.Notifications',path='/org/freedesktop/Notifications'");
      !r) {
    (void)writeAll(2, "mossgrove-tray: following notification clicks: " + r.error().message() + "\n");
  }
  return registerSync();
}

// Each interface is added as two tables, properties and methods, on the same path. sd-bus keeps
// pointers to the tables, hence static. The plain handler added by addDoc is asked before the
// tables and returns 0 for what it leaves to them.
result<> sniTray::exportObjects() {
  // ToolTip alone is marked as changing: update() announces it with
  // sd_bus_emit_properties_changed, which refuses a property without that flag. Each signature
  // must match what getItemProperty appends for the name.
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

  // Slots are stored as they are made, so after a failure halfway the destructor still releases
  // the earlier ones.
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
  // Built before the handler that returns it is added. It depends on the prefix that was found, so
  // it is a member, while the menu's document is the same for both.
  itemDoc_ = itemDocument(itemIface_);
  if (auto r = addDoc("/StatusNotifierItem", "exporting the item introspection"); !r) return r;
  if (auto r = add("/MenuBar", menuIface, menuProps, "exporting the menu properties"); !r) return r;
  if (auto r = add("/MenuBar", menuIface, menuMethods, "exporting the menu"); !r) return r;
  return addDoc("/MenuBar", "exporting the menu introspection");
}

namespace {

// RegisterStatusNotifierItem(service) for the watcher, ready to send.
int newRegisterCall(sd_bus* bus, const std::string& watcher, const std::string& service, sd_bus_message** m) {
  // The watcher's bus name is also its interface name, so one string serves for both.
  int r = sd_bus_message_new_method_call(bus, m, watcher.c_str(), "/StatusNotifierWatcher", watcher.c_str(),
                                         "RegisterStatusNotifierItem");
  if (r >= 0) r = sd_bus_message_append(*m, "s", service.c_str());
  return r;
}

// For registrations made from the loop, where no caller is left to take the error.
void reportRegisterFailure(const Error& cause) {
  (void)writeAll(2, "mossgrove-tray: " + wrap("registering with the StatusNotifierWatcher", cause).message() + "\n");
}

}  // namespace

// The first registration blocks, and its failure makes open() fail.
result<> sniTray::registerSync() {
  busErrorGuard err;
  messageRef call;
  int r = newRegisterCall(bus_, watcher_, service_, &call.m);
  if (r >= 0) r = sd_bus_call(bus_, call.m, callLimit, &err.e, nullptr);
  if (r < 0) return fail(wrap("registering with the StatusNotifierWatcher", busError(r, &err.e)));
  return {};
}

// Registers again with a watcher that came back. It runs on the loop's thread, where waiting for
// the answer could hold up all other bus traffic for the whole call limit.
void sniTray::registerAsync() {
  messageRef call;
  int r = newRegisterCall(bus_, watcher_, service_, &call.m);
  // Captures nothing, so it converts to the C callback sd-bus wants. A call that times out also
  // ends here, as an error reply.
  const auto done = [](sd_bus_message* reply, void*, sd_bus_error*) -> int {
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) reportRegisterFailure(busError(-EIO, e));
    return 1;
  };
  if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, done, this, callLimit);
  if (r < 0) reportRegisterFailure(errnoError(-r));
}

// The thread must be gone before the slots and the connection it uses are released, slots first.
// If open() failed there is no thread to join, and bus_ may still be null.
sniTray::~sniTray() {
  if (thread_.joinable()) close();
  for (auto* s : slots_) sd_bus_slot_unref(s);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// The way for other threads to reach the connection: f runs on the loop's thread, in the order
// posted. The wake-up is written after f is queued, so a woken loop finds it.
void sniTray::post(std::function<void()> f) {
  {
    std::lock_guard l(postMu_);
    posted_.push_back(std::move(f));
  }
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

// timers_ has no lock, so this may be called on the loop's thread only.
void sniTray::after(std::chrono::milliseconds d, std::function<void()> f) {
  timers_.emplace_back(std::chrono::steady_clock::now() + d, std::move(f));
}

// A second call does nothing, as the thread is no longer joinable. closing_ is set before the
// empty task wakes the poll, so the woken loop sees it. Must not be called from the loop's own
// thread, which cannot join itself.
void sniTray::close() {
  if (!thread_.joinable()) return;
  closing_ = true;
  post([] {});
  thread_.join();
}

// Silent once closing_ is set, by close() or after a disconnect was already reported.
void sniTray::lost() {
  if (!closing_) emit(trayEvent::failure(Error("lost the connection to the D-Bus session bus")));
}

// One turn runs the posted work, then the timers that are due, then the waiting bus messages, and
// sleeps until the bus, a post or the nearest deadline calls.
void sniTray::loop() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard l(postMu_);
      // Taken out under the lock but run without it, so a task may itself post; that one runs on
      // the next turn.
      work.swap(posted_);
    }
    for (auto& f : work) f();
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].first <= now) {
        // Moved out and erased before it runs, because f may call after(), which can reallocate
        // timers_. i is not advanced: the next timer has slid into its place.
        auto f = std::move(timers_[i].second);
        timers_.erase(timers_.begin() + static_cast<ptrdiff_t>(i));
        f();
      } else {
        ++i;
      }
    }
    int r;
    // Each call handles one step at most; 0 means nothing is left to do. Sleeping earlier could
    // leave messages already read into the library's queue, for which the descriptor would not
    // wake us.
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
    // The library gives an absolute time in µs on the monotonic clock, UINT64_MAX for none; poll
    // wants ms from now, so it is converted. Without it the limits of asynchronous calls would go
    // unnoticed while the bus is quiet.
    if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t nowUs = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
      // Rounded up: 1500 µs left gives (1500 + 999) / 1000 = 2 ms. Rounding down would wake too
      // early and spin until the time is reached.
      timeoutMs = usec <= nowUs ? 0 : static_cast<int>((usec - nowUs + 999) / 1000);
    }
    for (const auto& [when, f] : timers_) {
      // Rounded up for the same reason, and an overdue timer counts as 0. The smallest wait wins;
      // -1, no limit, gives way to any timer.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
      int t = static_cast<int>(std::max<int64_t>(ms, 0));
      if (timeoutMs < 0 || t < timeoutMs) timeoutMs = t;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_.get(), POLLIN, 0}};
    // After an interrupted poll both revents are still 0, and the next turn starts afresh.
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
      lost();
      return;
    }
    // One read clears the counter however many posts raised it; otherwise poll would return at
    // once from then on. The queue is emptied after this, so a post in between is either picked up
    // or wakes the loop again.
    if (fds[1].revents) {
      uint64_t n;
      (void)!::read(wake_.get(), &n, sizeof n);
    }
  }
}

// Compares and replaces the view under one lock, then leaves the signals to the loop's thread. The
// revision is copied there too, so the signal names this call's layout even if a later update has
// raised it meanwhile.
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
      // Once the loop runs, toolTip_ changes only here, on its thread, so getItemProperty reads it
      // without a lock. It is set before the signal, for which sd-bus fetches the new value
      // through that getter.
      toolTip_ = tip;
      sd_bus_emit_properties_changed(bus_, "/StatusNotifierItem", itemIface_.c_str(), "ToolTip", nullptr);
      sd_bus_emit_signal(bus_, "/StatusNotifierItem", itemIface_.c_str(), "NewToolTip", "");
    }
    if (itemsChanged) sd_bus_emit_signal(bus_, "/MenuBar", menuIface, "LayoutUpdated", "ui", revision, 0);
  });
}

// The body's form depends on whether the server reads markup, so the first notification asks and
// waits. Three sent before the answer make one GetCapabilities call and then go out in order.
// markup_ and waiting_ are used on the loop's thread and need no lock.
void sniTray::notify(const std::string& title, const std::string& body) {
  post([this, title, body] {
    if (markup_ == markupState::yes || markup_ == markupState::no) return sendNotify(title, body);
    waiting_.emplace_back(title, body);
    if (markup_ == markupState::asking) return;
    markup_ = markupState::asking;
    const auto answered = [](sd_bus_message* reply, void* self, sd_bus_error*) -> int {
      auto* t = static_cast<sniTray*>(self);
      bool yes = false;
      // An error reply, a timeout included, counts as no markup, so the waiting notifications are
      // still tried.
      if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* cap;
        while (sd_bus_message_read(reply, "s", &cap) > 0) yes = yes || std::string_view(cap) == "body-markup";
      }
      t->markupAnswered(yes);
      return 1;
    };
    messageRef call;
    int r = sd_bus_message_new_method_call(bus_, &call.m, notifyDest, notifyPath, notifyDest, "GetCapabilities");
    if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, answered, this, callLimit);
    // No reply will come for a call that was not sent, and the waiting notifications would stay
    // queued.
    if (r < 0) markupAnswered(false);
  });
}

// The state is set first, because sendNotify reads it to choose the body's form.
void sniTray::markupAnswered(bool yes) {
  markup_ = yes ? markupState::yes : markupState::no;
  auto waiting = std::move(waiting_);
  for (auto& [summary, body] : waiting) sendNotify(summary, body);
}

// Appends the arguments in the order of Notify's signature, susssasa{sv}i; sd-bus builds a message
// strictly in sequence, so these steps cannot be rearranged. After an error the remaining ones are
// skipped and the last line reports it.
void sniTray::sendNotify(const std::string& summary, const std::string& body) {
  // "a<b" goes out as "a&lt;b" to a server that reads markup, and unchanged to one that would show
  // the escape literally.
  const std::string text = markup_ == markupState::yes ? escapeMarkup(body) : body;
  messageRef call;
  int r = sd_bus_message_new_method_call(bus_, &call.m, notifyDest, notifyPath, notifyDest, "Notify");
  if (r >= 0) r = sd_bus_message_append(call.m, "susss", title_.c_str(), 0u, "", summary.c_str(), text.c_str());
  // The 2 counts strings, not actions: one key and its label. onFilter looks for this key.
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
  // Closes the struct, the variant, the dictionary entry and the hints array, innermost first.
  for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(call.m);
  if (r >= 0) r = sd_bus_message_append(call.m, "i", -1);
  const auto answered = [](sd_bus_message* reply, void* self, sd_bus_error*) -> int {
    auto* t = static_cast<sniTray*>(self);
    uint32_t id = 0;
    int rr = 0;
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (!e) rr = sd_bus_message_read(reply, "u", &id);
    if (e || rr < 0) {
      // rr is still 0 when the reply is itself an error, so -EIO takes its place.
      Error err = busError(rr < 0 ? rr : -EIO, e);
      (void)writeAll(2, "mossgrove-tray: showing a notification: " + err.message() + "\n");
      return 1;
    }
    // Clicks are believed only from the server that showed our notifications.
    if (const char* sender = sd_bus_message_get_sender(reply)) t->notifier_ = sender;
    // The id is known only now; onFilter accepts a click only for ids entered here.
    std::lock_guard l(t->mu_);
    t->notices_[id] = true;
    return 1;
  };
  // Without a slot the library keeps the pending call itself until it is answered or the
  // connection goes.
  if (r >= 0) r = sd_bus_call_async(bus_, nullptr, call.m, answered, this, callLimit);
  if (r < 0) (void)writeAll(2, "mossgrove-tray: showing a notification: " + errnoText(-r) + "\n");
}

// Returns 0 on each path, so a message goes on to the other handlers. Sender and signature are
// checked before the arguments are read, since any client on the bus can send a signal with these
// names.
int sniTray::onFilter(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  if (!sd_bus_message_is_signal(m, nullptr, nullptr)) return 0;
  const char* sender = sd_bus_message_get_sender(m);
  const std::string_view from = sender ? sender : "";
  const char* sig = sd_bus_message_get_signature(m, 1);
  const std::string_view signature = sig ? sig : "";
  // The library makes this message itself when the connection drops. lost() must come before
  // closing_ is set, which would silence it; the loop then ends without a second report.
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) {
    t->lost();
    t->closing_ = true;  // report it once
    return 0;
  }
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged") && from == "org.freedesktop.DBus" &&
      signature == "sss") {
    const char *name, *oldOwner, *newOwner;
    // An empty new owner means the watcher went away; there is nothing to do until it returns.
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 && name == t->watcher_ && *newOwner) {
      // A host that registers its watcher name just before it listens
      // misses an immediate registration; give it a moment.
      t->after(t->settleDelay, [t] { t->registerAsync(); });
    }
    return 0;
  }
  // notifier_ is the unique name that answered our last successful Notify. Until one has been
  // answered it is empty, and no click is accepted.
  const bool fromNotifier = !t->notifier_.empty() && from == t->notifier_;
  if (sd_bus_message_is_signal(m, "org.freedesktop.Notifications", "ActionInvoked") && fromNotifier &&
      signature == "us") {
    uint32_t id;
    const char* key;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    // Looked up in a block of its own, so mu_ is released before the event is emitted.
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
    // Only the id is read, so the type of the second argument does not matter.
    if (sd_bus_message_read_basic(m, 'u', &id) < 0) return 0;
    std::lock_guard l(t->mu_);
    // A closed id is forgotten: the map does not grow, and a later click on that number is not
    // taken for ours. An unknown id is simply not found.
    t->notices_.erase(id);
  }
  return 0;
}

// Answers Introspect and Set for both paths. 1 ends the handling of a message; 0 passes it on to
// the tables, which serve the methods and the property reads.
int sniTray::onObject(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<sniTray*>(self);
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Introspectable", "Introspect")) {
    const std::string_view path = sd_bus_message_get_path(m);
    const std::string& doc = path == "/MenuBar" ? menuDocument() : t->itemDoc_;
    sd_bus_reply_method_return(m, "s", doc.c_str());
    return 1;
  }
  if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Set")) {
    sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Properties.Error.ReadOnly", "property is read-only");
    return 1;
  }
  return 0;
}

// One getter for all the item's properties, told apart by name. sd-bus calls it while the loop
// processes messages, so the fields it reads need no lock.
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
  // Not only a menu, so a host may call Activate on a click.
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", "/MenuBar");
  if (p == "ToolTip") {
    // Icon name, images, title and text in that order; only the title is filled.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = appendPixmaps(reply, nullptr);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", t->toolTip_.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // Fits only properties of type "s"; a new one of another type needs a branch above.
  return sd_bus_message_append(reply, "s", "");  // the empty icon and movie names
}
// The click's coordinates are not read. The event is queued first, then the caller gets its empty
// answer.
int sniTray::onActivate(sd_bus_message* m, void* self, sd_bus_error*) {
  static_cast<sniTray*>(self)->emit(trayEvent::activation());
  return sd_bus_reply_method_return(m, "");
}

// An empty answer lets the host's call succeed, where a method left out would give it an error.
int sniTray::onIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

}  // namespace mossgrove

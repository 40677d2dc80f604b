// The session-bus connection, the watcher and our registration with it.
#include "tray/connection.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/path.h"
#include "common/text.h"
#include "common/warn.h"
#include "tray/bus_handover.h"
#include "tray/sdbus_loader.h"

namespace mossgrove {

namespace {

constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* prefixes[] = {"org.kde", "org.freedesktop"};

std::string watcherOf(std::string_view prefix) { return std::string(prefix) + ".StatusNotifierWatcher"; }
constexpr uint32_t nameDoNotQueue = 4, namePrimaryOwner = 1;

// A method call with our time limit; the reply goes to *reply when given.
template <class... Args>
result<> callSync(sd_bus* bus, const char* dest, const char* path, const char* iface, const char* member,
                  messagePtr* reply, const char* types, Args... args) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, dest, path, iface, member);
  messagePtr call(raw);
  if (r >= 0) r = sd_bus_message_append(call.get(), types, args...);
  if (r < 0) return fail(busError(r));
  busErrorBuf err;
  sd_bus_message* answer = nullptr;
  r = sd_bus_call(bus, call.get(), callLimitUs, err.get(), &answer);
  messagePtr owned(answer);
  if (r < 0) return fail(busError(r, err.get()));
  if (reply) *reply = std::move(owned);
  return {};
}

// Waits, within our limit, until the bus is ready (authentication and Hello
// done): sd-bus alone would wait 90 s for a bus that accepts and never
// speaks. A readable cancelFd ends the wait at once.
result<> waitReady(sd_bus* bus, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit,
                   int cancelFd) {
  int r;
  while ((r = sd_bus_is_ready(bus)) == 0) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return fail(busError(r));
    if (r > 0) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return failf("no answer within %llds", (long long)(limit.count() / 1000));
    const int events = sd_bus_get_events(bus);
    if (events < 0) return fail(busError(events));
    // ppoll, as sd-bus's own wait: the session loop's poll is the one wait
    // that may fail after start-up.
    pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {cancelFd, POLLIN, 0}};
    const timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
    if (::ppoll(p, 2, &wait, nullptr) < 0 && errno != EINTR) return fail(errnoError(errno));
    if (p[1].revents) return fail(canceledError());
  }
  if (r < 0) return fail(busError(r));
  return {};
}

// sd-bus's own way in.
result<busPtr> startBus(const std::string& addr) {
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  busPtr bus(raw);
  if (r >= 0) r = sd_bus_set_address(bus.get(), addr.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) return fail(busError(r));
  return bus;
}

}  // namespace

result<std::string> sessionBusAddress() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return std::string(addr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string path = joinPath(runtime, "bus");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return fail(unsupported("no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus"));
}

busConnection::busConnection(busPtr bus, std::string prefix, bool waitForHost)
    : bus_(std::move(bus)), waitForHost_(waitForHost) {
  usePrefix(std::move(prefix));
  service_ = strf("%s-%d-1", itemIface_.c_str(), static_cast<int>(::getpid()));
}

void busConnection::usePrefix(std::string prefix) {
  prefix_ = std::move(prefix);
  watcher_ = watcherOf(prefix_);
  itemIface_ = prefix_ + ".StatusNotifierItem";
}

void busConnection::showIcon(bool shown) {
  if (!waitForHost_ || !events_ || shown_ == shown) return;
  shown_ = shown;
  events_->push_back(iconShown{shown});
}

result<std::unique_ptr<busConnection>> busConnection::open(std::chrono::milliseconds limit, bool waitForHost,
                                                           int cancelFd) {
  if (auto r = loadSdBus(); !r) return fail(r.error());
  auto addr = sessionBusAddress();
  if (!addr) return fail(addr.error());
  const auto connecting = [](const Error& e) { return fail(wrap("connecting to the D-Bus session bus", e)); };
  const auto deadline = clock::now() + limit;
  auto bus = startBus(*addr);
  if (!bus) return connecting(bus.error());
  if (auto ready = waitReady(bus->get(), deadline, limit, cancelFd); !ready) {
    // Filtering proxies before xdg-dbus-proxy 0.1.5 drop sd-bus's way of
    // authenticating (no identity, lines sent ahead of the answers); one
    // line at a time, with our identity, gets through them.
    const int e = ready.error().errnum();
    if (e != ECONNRESET && e != EPIPE) return connecting(ready.error());
    bus = connectAuthenticated(*addr, deadline, cancelFd);
    if (!bus && bus.error().errnum() == ECANCELED) return fail(bus.error());
    if (!bus && bus.error().errnum() == ETIMEDOUT) {
      return connecting(Error(strf("no answer within %llds", (long long)(limit.count() / 1000))));
    }
    if (!bus) {
      return connecting(wrap("the bus dropped the connection during authentication, and with our identity", bus.error()));
    }
    if (auto again = waitReady(bus->get(), deadline, limit, cancelFd); !again) return connecting(again.error());
  }
  // The watcher: the first prefix whose watcher name has an owner.
  for (const char* p : prefixes) {
    const std::string name = watcherOf(p);
    messagePtr reply;
    int r;
    auto c = callSync(bus->get(), busDaemon, busDaemonPath, busDaemon, "NameHasOwner", &reply, "s", name.c_str());
    int owned = 0;
    if (c && (r = sd_bus_message_read(reply.get(), "b", &owned)) < 0) c = fail(busError(r));
    if (!c) return fail(wrap("looking for a StatusNotifierWatcher", c.error()));
    if (owned) return std::unique_ptr<busConnection>(new busConnection(std::move(*bus), p, waitForHost));
  }
  if (waitForHost) {
    auto c = std::unique_ptr<busConnection>(new busConnection(std::move(*bus), prefixes[0], true));
    c->hostless_ = true;
    return c;
  }
  return fail(unsupported(
      "no StatusNotifierWatcher on the D-Bus session bus: the desktop shows no StatusNotifierItem tray icons"));
}

result<> busConnection::announce(std::vector<trayEvent>& events) {
  events_ = &events;
  // In a PID namespace (a sandbox) another game's tray may have our PID:
  // the instance number after it tells the two apart.
  constexpr int instances = 16;
  for (int n = 1;; ++n) {
    service_ = strf("%s-%d-%d", itemIface_.c_str(), static_cast<int>(::getpid()), n);
    messagePtr reply;
    auto c = callSync(bus(), busDaemon, busDaemonPath, busDaemon, "RequestName", &reply, "su", service_.c_str(),
                      nameDoNotQueue);
    uint32_t code = 0;
    if (int r; c && (r = sd_bus_message_read(reply.get(), "u", &code)) < 0) c = fail(busError(r));
    // A filtering proxy (a sandbox's) that lets us own no such name answers
    // so for good: without a host to wait for that is an unsupported
    // desktop; waiting, the tray runs on for its notifications and says so.
    if (!c && (c.error().errnum() == EACCES || c.error().errnum() == EHOSTUNREACH)) {
      const std::string why = "the session bus refuses the name " + service_ + ": " + c.error().message();
      if (!waitForHost_) return fail(unsupported("%s", why.c_str()));
      showIcon(false);
      events.push_back(unavailable{"icon", std::make_shared<const std::string>(why)});
      return {};
    }
    if (!c) return fail(wrap("requesting the bus name " + service_, c.error()));
    if (code == namePrimaryOwner) break;
    if (n == instances) return failf("the bus name %s is taken", service_.c_str());
  }

  // Waiting for a host, either watcher name will do.
  const std::string rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged'" + (waitForHost_ ? "" : ",arg0='" + watcher_ + "'");
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_match(bus(), &slot, rule.c_str(), methodTrampoline<busConnection, &busConnection::onOwnerChanged>,
                           this);
  if (r < 0) return fail(wrap("following the StatusNotifierWatcher", busError(r)));
  ownerMatch_.reset(slot);
  if (!hostless_) {
    if (auto reg = registerNow(); !reg) return reg;
  }
  showIcon(!hostless_);
  return {};
}

int busConnection::onOwnerChanged(sd_bus_message* m, sd_bus_error*) {
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || std::string_view(sender) != busDaemon) return 0;
  const char *name, *oldOwner, *newOwner;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (name != watcher_) {
    // Waiting, a watcher under the other prefix is as good: the item moves
    // to that prefix's interface.
    if (!waitForHost_ || shown_.value_or(false) || !*newOwner) return 0;
    const auto other =
        std::find_if(std::begin(prefixes), std::end(prefixes), [&](const char* p) { return name == watcherOf(p); });
    if (other == std::end(prefixes)) return 0;
    usePrefix(*other);
    ifaceChanged_ = true;
  }
  // A host that takes the watcher name just before it listens misses an
  // immediate registration: register once the newest owner has settled.
  if (*newOwner) {
    registerAt_ = clock::now() + settleDelay;
  } else {
    registerAt_.reset();
    showIcon(false);
  }
  return 0;
}

result<> busConnection::registerNow() {
  if (auto c = callSync(bus(), watcher_.c_str(), watcherPath, watcher_.c_str(), "RegisterStatusNotifierItem", nullptr,
                        "s", service_.c_str());
      !c) {
    return fail(wrap("registering with the StatusNotifierWatcher", c.error()));
  }
  return {};
}

void busConnection::registerLater() {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus(), &raw, watcher_.c_str(), watcherPath, watcher_.c_str(),
                                         "RegisterStatusNotifierItem");
  messagePtr call(raw);
  if (r >= 0) r = sd_bus_message_append(call.get(), "s", service_.c_str());
  result<> sent = r < 0 ? result<>(fail(busError(r))) : result<>();
  if (sent) {
    sent = calls_.start(bus(), call.get(), callLimitUs, [this](sd_bus_message* reply) {
      if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
        warn(wrap("registering with the StatusNotifierWatcher", busError(-EIO, e)).message());
      } else {
        showIcon(true);
      }
    });
  }
  if (!sent) warn(wrap("registering with the StatusNotifierWatcher", sent.error()).message());
}

pollfd busConnection::pollEntry() const {
  const int events = sd_bus_get_events(bus());
  return pollfd{sd_bus_get_fd(bus()), static_cast<short>(events < 0 ? POLLIN : events), 0};
}

busConnection::clock::time_point busConnection::wakeAt() const {
  auto at = registerAt_.value_or(clock::time_point::max());
  uint64_t usec = UINT64_MAX;
  // sd-bus keeps its time-outs on CLOCK_MONOTONIC, as steady_clock does.
  if (sd_bus_get_timeout(bus(), &usec) >= 0 && usec != UINT64_MAX) {
    at = std::min(at, clock::time_point(std::chrono::microseconds(usec)));
  }
  return at;
}

result<> busConnection::dispatch() {
  if (registerAt_ && clock::now() >= *registerAt_) {
    registerAt_.reset();
    registerLater();
  }
  int r;
  while ((r = sd_bus_process(bus(), nullptr)) > 0) {
  }
  if (r < 0 || sd_bus_is_open(bus()) <= 0) return fail(Error("lost the connection to the D-Bus session bus"));
  return {};
}

}  // namespace mossgrove

// The session-bus connection, the watcher and our registration with it.
#include "tray/bus/connection.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/path.h"
#include "common/text.h"
#include "common/warn.h"

namespace mossgrove {

namespace {

constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* prefixes[] = {"org.kde", "org.freedesktop"};

std::string watcherOf(std::string_view prefix) { return std::string(prefix) + ".StatusNotifierWatcher"; }
constexpr uint32_t nameDoNotQueue = 4, namePrimaryOwner = 1;

// A call to the bus daemon with one string argument, and what it answers.
result<busMessage> askBus(busWire& wire, const char* member, std::string_view arg, std::optional<uint32_t> flags = {}) {
  busMessage m = busMessage::call(busDaemon, busDaemonPath, busDaemon, member);
  busWriter w = m.write(flags ? "su" : "s");
  w.str(arg);
  if (flags) w.u32(*flags);
  return wire.callAndWait(m);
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

busConnection::busConnection(std::unique_ptr<busWire> wire, std::string prefix, bool waitForHost)
    : wire_(std::move(wire)), waitForHost_(waitForHost) {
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
  if (!quietShown_) events_->push_back(iconShown{shown});
}

result<std::unique_ptr<busConnection>> busConnection::open(std::chrono::milliseconds limit, bool waitForHost,
                                                           int cancelFd) {
  auto addr = sessionBusAddress();
  if (!addr) return fail(addr.error());
  // Whether either watcher is there is asked along with Hello.
  std::vector<busMessage> asks, answers;
  for (const char* p : prefixes) {
    asks.push_back(busMessage::call(busDaemon, busDaemonPath, busDaemon, "NameHasOwner"));
    asks.back().write("s").str(watcherOf(p));
  }
  auto wire = busWire::connect(*addr, clock::now() + limit, cancelFd, asks, &answers);
  if (!wire && wire.error().errnum() == ECANCELED) return fail(wire.error());
  if (!wire && wire.error().errnum() == ETIMEDOUT) {
    return fail(wrap("connecting to the D-Bus session bus",
                     Error(strf("no answer within %llds", static_cast<long long>(limit.count() / 1000)))));
  }
  if (!wire) return fail(wrap("connecting to the D-Bus session bus", wire.error()));
  // The watcher: the first prefix whose watcher name has an owner.
  for (size_t i = 0; i < std::size(prefixes); ++i) {
    const busMessage& a = answers[i];
    if (a.kind == busKind::error) return fail(wrap("looking for a StatusNotifierWatcher", busReplyError(a)));
    if (a.signature != "b") {
      return fail(wrap("looking for a StatusNotifierWatcher", Error("the bus answered NameHasOwner with \"" + a.signature + "\"")));
    }
    if (a.read().boolean()) {
      return std::unique_ptr<busConnection>(new busConnection(std::move(*wire), prefixes[i], waitForHost));
    }
  }
  if (waitForHost) {
    auto c = std::unique_ptr<busConnection>(new busConnection(std::move(*wire), prefixes[0], true));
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
    auto c = askBus(*wire_, "RequestName", service_, nameDoNotQueue);
    if (c && c->signature != "u") c = fail(Error("the bus answered RequestName with \"" + c->signature + "\""));
    const uint32_t code = c ? c->read().u32() : 0;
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
  ownerMatch_ = wire_->subscribe(busMatch{busDaemon, busDaemonPath, busDaemon, "NameOwnerChanged",
                                          waitForHost_ ? "" : watcher_},
                                 [this](const busMessage& m) { onOwnerChanged(m); });
  if (!hostless_) {
    if (auto reg = registerNow(); !reg) return reg;
  }
  showIcon(!hostless_);
  return {};
}

void busConnection::onOwnerChanged(const busMessage& m) {
  if (m.signature != "sss") return;
  busReader r = m.read();
  const std::string_view name = r.str(), oldOwner = r.str(), newOwner = r.str();
  (void)oldOwner;
  if (name != watcher_) {
    // Waiting, a watcher under the other prefix is as good: the item moves
    // to that prefix's interface.
    if (!waitForHost_ || shown_.value_or(false) || newOwner.empty()) return;
    const auto other =
        std::find_if(std::begin(prefixes), std::end(prefixes), [&](const char* p) { return name == watcherOf(p); });
    if (other == std::end(prefixes)) return;
    usePrefix(*other);
    ifaceChanged_ = true;
  }
  // A host that takes the watcher name just before it listens misses an
  // immediate registration: register once the newest owner has settled.
  if (!newOwner.empty()) {
    registerAt_ = clock::now() + settleDelay;
  } else {
    registerAt_.reset();
    showIcon(false);
  }
}

busMessage busConnection::registration() const {
  busMessage m = busMessage::call(watcher_, watcherPath, watcher_, "RegisterStatusNotifierItem");
  m.write("s").str(service_);
  return m;
}

result<> busConnection::registerNow() {
  if (auto c = wire_->callAndWait(registration()); !c) {
    return fail(wrap("registering with the StatusNotifierWatcher", c.error()));
  }
  return {};
}

void busConnection::registerLater() {
  wire_->call(registration(), [this](const busMessage& reply) {
    if (reply.kind == busKind::error) {
      warn(wrap("registering with the StatusNotifierWatcher", busReplyError(reply)).message());
    } else {
      showIcon(true);
    }
  });
}

pollfd busConnection::pollEntry() const { return wire_->pollEntry(); }

busConnection::clock::time_point busConnection::wakeAt() const {
  return std::min(registerAt_.value_or(clock::time_point::max()), wire_->wakeAt());
}

result<> busConnection::dispatch() {
  if (registerAt_ && clock::now() >= *registerAt_) {
    registerAt_.reset();
    registerLater();
  }
  if (auto r = wire_->dispatch(); !r) {
    // A bus that broke the protocol (no errno) is told apart from one that
    // went away.
    constexpr const char* lost = "lost the connection to the D-Bus session bus";
    return fail(r.error().errnum() ? Error(lost) : wrap(lost, r.error()));
  }
  return {};
}

}  // namespace mossgrove

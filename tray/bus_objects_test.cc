// The tray's bus objects on a private dbus-daemon, in process: each
// introspection document, as served over the bus, against the tables it
// describes; and no test leaves a descriptor open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tray/bus.h"
#include "tray/bus_handover.h"
#include "tray/icon.h"
#include "tray/introspect.h"
#include "tray/menu_object.h"
#include "tray/sdbus_loader.h"
#include "tray/status_item.h"

// Publishes the tray's item and menu on a throwaway bus, fetches their introspection XML through a
// second connection, and compares it with the sd-bus tables behind them. fromTables and
// fromDocument bring both sides to the same map of member to signature, which expectDescribes
// checks in both directions. The fixture shares one daemon among its tests and compares the open
// descriptors before and after each. The last test makes a plain call over a connection from
// connectAuthenticated.
extern char** environ;

namespace mossgrove {
namespace {

// A dbus-daemon of our own, with no service directories.
class privateBus {
 public:
  // Starts the daemon and waits for the address it prints, which also shows that it is listening.
  // Any failure on the way leaves address_ empty, and the fixture's SetUp turns that into a failed
  // test.
  privateBus() {
    char tmpl[] = "/tmp/mossgrove-bus-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << dir_
                                      << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                         "<allow user=\"*\"/>"
                                         "</policy></busconfig>\n";
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy at descriptor 3 survives the exec, while the pipe's own close-on-exec ends do not;
    // 3 is the number given to --print-address.
    posix_spawn_file_actions_adddup2(&fa, p[1], 3);
    std::string conf = "--config-file=" + dir_ + "/bus.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), conf.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=3"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    // With our write end closed, a daemon that dies before printing gives the read below an end of
    // file instead of blocking it for good.
    close(p[1]);
    char buf[512];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    if (n > 0) address_.assign(buf, static_cast<size_t>(n) - (buf[n - 1] == '\n' ? 1 : 0));
  }
  // The daemon is reaped before its directory goes, so it leaves no zombie and no longer uses the
  // files being removed.
  ~privateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::string rm = "rm -rf " + dir_;
    (void)!std::system(rm.c_str());
  }
  const std::string& address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t pid_ = 0;
};

// The list includes the descriptor opendir itself uses. That takes the lowest free number, so two
// calls with the same descriptors open still give equal sets.
std::set<std::string> openFds() {
  std::set<std::string> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) fds.insert(e->d_name);
    closedir(d);
  }
  return fds;
}

// "kind name" to signature ("in|out" for methods), for one interface.
using members = std::map<std::string, std::string>;

// A method that takes "u" and returns "s" becomes "u|s"; properties and signals keep their bare
// signature. Writable properties count as plain ones, and entries of other types, such as the
// start of a table, are passed over.
members fromTables(std::pair<const sd_bus_vtable*, const sd_bus_vtable*> tables) {
  members m;
  for (const sd_bus_vtable* t : {tables.first, tables.second}) {
    for (const sd_bus_vtable* v = t; v->type != _SD_BUS_VTABLE_END; ++v) {
      if (v->type == _SD_BUS_VTABLE_METHOD) {
        m[std::string("method ") + v->x.method.member] = std::string(v->x.method.signature) + "|" + v->x.method.result;
      } else if (v->type == _SD_BUS_VTABLE_PROPERTY || v->type == _SD_BUS_VTABLE_WRITABLE_PROPERTY) {
        m[std::string("property ") + v->x.property.member] = v->x.property.signature;
      } else if (v->type == _SD_BUS_VTABLE_SIGNAL) {
        m[std::string("signal ") + v->x.signal.member] = v->x.signal.signature;
      }
    }
  }
  return m;
}

// The members a document gives each interface.
std::map<std::string, members> fromDocument(const std::string& doc) {
  std::map<std::string, members> out;
  static const std::regex iface(R"re(<interface name="([^"]+)">)re"), member(R"re(<(method|signal) name="([^"]+)")re"),
      arg(R"re(<arg (?:name="[^"]*" )?type="([^"]+)"(?: direction="(in|out)")?)re"),
      prop(R"re(<property name="([^"]+)" type="([^"]+)")re");
  std::string current, key, in, outSig;
  bool method = false;
  // A member's arguments stand on the lines after it, so it is stored only when the next member,
  // property or interface begins, or the document ends. With no key pending this stores nothing.
  auto flush = [&] {
    if (!key.empty()) out[current][key] = method ? in + "|" + outSig : in;
    key.clear();
    in.clear();
    outSig.clear();
  };
  std::istringstream lines(doc);
  std::smatch mt;
  // Reads line by line and takes one element from each, so it relies on documents that put every
  // tag on a line of its own. An argument without a direction, as in signals, counts as in.
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, mt, iface)) {
      // Must come before current changes, or the last member of one interface would be filed under
      // the next.
      flush();
      current = mt[1];
    } else if (std::regex_search(line, mt, member)) {
      flush();
      method = mt[1] == "method";
      key = std::string(mt[1]) + " " + std::string(mt[2]);
    } else if (std::regex_search(line, mt, arg)) {
      (mt[2] == "out" ? outSig : in) += mt[1];
    } else if (std::regex_search(line, mt, prop)) {
      flush();
      out[current]["property " + std::string(mt[1])] = mt[2];
    }
  }
  flush();
  return out;
}

class BusObjects : public ::testing::Test {
 protected:
  // sd-bus is loaded before anything here calls it, and the one daemon then serves every test of
  // the suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(loadSdBus());
    daemon_ = new privateBus();
  }
  static void TearDownTestSuite() { delete daemon_; }
  void SetUp() override {
    ASSERT_FALSE(daemon_->address().empty()) << "no dbus-daemon";
    before_ = openFds();
  }
  // Runs after the test body has returned, when its local connections and objects are already
  // destroyed; what is still open then was leaked.
  void TearDown() override { EXPECT_EQ(openFds(), before_) << "a descriptor was left open"; }

  static busPtr connect() {
    sd_bus* b = nullptr;
    EXPECT_GE(sd_bus_new(&b), 0);
    busPtr bus(b);
    EXPECT_GE(sd_bus_set_address(b, daemon_->address().c_str()), 0);
    EXPECT_GE(sd_bus_set_bus_client(b, 1), 0);
    EXPECT_GE(sd_bus_start(b), 0);
    return bus;
  }

  // Introspect on path of the server's objects, answered by a thread that
  // serves the server's connection meanwhile.
  static std::string introspect(sd_bus* server, const char* path) {
    // Only what the tray's own loader offers: the server is reached by a
    // name it asks for, not by its unique name.
    const char* name = "org.example.IntrospectedServer";
    sd_bus_message* ask = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(server, &ask, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "RequestName"),
              0);
    EXPECT_GE(sd_bus_message_append(ask, "su", name, 0u), 0);
    sd_bus_error asked = SD_BUS_ERROR_NULL;
    // Done before the serving thread starts, so one thread at a time uses the server's connection,
    // and the name has been requested before the client calls it.
    EXPECT_GE(sd_bus_call(server, ask, 0, &asked, nullptr), 0);
    ADD_FAILURE_IF(asked);
    sd_bus_error_free(&asked);
    sd_bus_message_unref(ask);
    std::atomic<bool> done = false;
    std::thread serving([&] {
      while (!done) {
        if (sd_bus_process(server, nullptr) > 0) continue;
        // Waits at most 20000 microseconds, so the thread sees done within about 20 ms even when
        // no message comes.
        sd_bus_wait(server, 20000);
      }
    });
    // A connection of its own, because the blocking call below would otherwise share the server's
    // with the serving thread.
    busPtr client = connect();
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string doc;
    sd_bus_message* call = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(client.get(), &call, name, path, "org.freedesktop.DBus.Introspectable",
                                             "Introspect"),
              0);
    const int called = sd_bus_call(client.get(), call, 0, &err, &reply);
    sd_bus_message_unref(call);
    if (called >= 0) {
      const char* s = nullptr;
      // The string belongs to the reply, so it is copied into doc before the reply is released.
      if (sd_bus_message_read(reply, "s", &s) >= 0) doc = s;
    }
    ADD_FAILURE_IF(err);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    done = true;
    // After the join the server's connection is the caller's again; until then only the serving
    // thread may touch it.
    serving.join();
    return doc;
  }
  static void ADD_FAILURE_IF(const sd_bus_error& err) {
    if (sd_bus_error_is_set(&err)) ADD_FAILURE() << err.name << ": " << err.message;
  }

  // The document names every member of the tables with its signature, and
  // no property or method that they lack.
  static void expectDescribes(const std::string& doc, const std::string& iface, const statusItem::tables& tables) {
    auto described = fromDocument(doc);
    const members table = fromTables(tables);
    // An interface missing from the document becomes an empty map here, so each member of the
    // table is then reported as described by nothing.
    const members& got = described[iface];
    for (const auto& [key, sig] : table) {
      auto it = got.find(key);
      EXPECT_TRUE(it != got.end() && it->second == sig)
          << iface << ": " << key << " " << sig << " is described as " << (it == got.end() ? "nothing" : it->second);
    }
    for (const auto& [key, sig] : got) {
      // A signal may be described that this object never emits; nothing else.
      if (key.rfind("signal ", 0) != 0) {
        EXPECT_TRUE(table.contains(key)) << iface << ": " << key << " is not served";
      }
    }
    EXPECT_TRUE(described.contains("org.freedesktop.DBus.Properties"));
    EXPECT_TRUE(described.contains("org.freedesktop.DBus.Introspectable"));
  }

  std::set<std::string> before_;
  static privateBus* daemon_;
};
privateBus* BusObjects::daemon_ = nullptr;

TEST_F(BusObjects, ItemDocumentDescribesItsTables) {
  for (const std::string iface : {"org.kde.StatusNotifierItem", "org.freedesktop.StatusNotifierItem"}) {
    // A fresh connection for each interface. The item is declared after it and so is destroyed
    // first, while its connection still exists.
    busPtr server = connect();
    std::vector<trayEvent> events;
    auto icon = std::optional<pixmap>(builtinPixmap());
    auto item = statusItem::publish(server.get(), iface, "Keepers", *icon, "", events);
    ASSERT_TRUE(item) << item.error().message();
    const std::string doc = introspect(server.get(), "/StatusNotifierItem");
    // Equality shows that the bus serves this very document; the check after it shows that the
    // document agrees with the tables.
    EXPECT_EQ(doc, itemDocument(iface));
    expectDescribes(doc, iface, statusItem::vtables());
  }
}

TEST_F(BusObjects, MenuDocumentDescribesItsTables) {
  busPtr server = connect();
  std::vector<trayEvent> events;
  model m;
  m.title = "Keepers";
  auto menu = menuObject::publish(server.get(), m.view(), events);
  ASSERT_TRUE(menu) << menu.error().message();
  const std::string doc = introspect(server.get(), "/MenuBar");
  EXPECT_EQ(doc, menuDocument());
  expectDescribes(doc, "com.canonical.dbusmenu", menuObject::vtables());
}

// Authenticated by us, handed over to sd-bus: a bus connection like any other.
TEST_F(BusObjects, HandedOverConnectionWorks) {
  auto bus = connectAuthenticated(daemon_->address(), std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(bus) << bus.error().message();
  sd_bus_message* raw = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(bus->get(), &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetId"),
            0);
  messagePtr call(raw);
  busErrorBuf err;
  sd_bus_message* reply = nullptr;
  // This blocks until the pending Hello and then GetId are answered, so it passes only if sd-bus
  // really reads and writes the real bus through the swapped descriptor.
  ASSERT_GE(sd_bus_call(bus->get(), call.get(), 0, err.get(), &reply), 0) << err.get()->message;
  messagePtr owned(reply);
  const char* id = nullptr;
  ASSERT_GE(sd_bus_message_read(owned.get(), "s", &id), 0);
  // A bus id is 16 bytes written as 32 hex digits.
  EXPECT_EQ(std::string(id).size(), 32u);
}

}  // namespace
}  // namespace mossgrove

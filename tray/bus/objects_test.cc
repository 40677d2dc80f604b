// The tray's bus objects on a private dbus-daemon, in process: each
// introspection document, as served over the bus, against the tables it
// describes; and no test leaves a descriptor open.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "tests/private_bus.h"
#include "tray/icon.h"
#include "tray/bus/introspect.h"
#include "tray/bus/menu_object.h"
#include "tray/bus/status_item.h"

namespace mossgrove {
namespace {

// Checks the tray's published objects from the outside, over a real bus. Each test connects a
// server to the suite's daemon and publishes on it, and ask() then questions it from a second
// connection while serving both ends. For the introspection tests, fromTables and fromDocument
// reduce the tables and the served XML to maps of the same form, which expectDescribes compares.
// The fixture lists the process's descriptors before and after each test, so whatever a test opens
// must be closed when its body returns.
std::set<std::string> openFds() {
  std::set<std::string> fds;
  // The listing includes the descriptor opendir itself holds. It takes the lowest free number, so
  // it is the same in both listings when nothing else has changed.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) fds.insert(e->d_name);
    closedir(d);
  }
  return fds;
}

// "kind name" to signature ("in|out" for methods), for one interface.
using members = std::map<std::string, std::string>;

members fromTables(const busInterfaceSpec& spec) {
  members m;
  for (const auto& p : spec.properties) m[std::string("property ") + p.name] = p.type;
  // The bar keeps arguments and results apart: GetLayout becomes "iias|u(ia{sv}av)". Properties
  // and signals have one signature and no bar, and fromDocument must build the same forms.
  for (const auto& f : spec.methods) m[std::string("method ") + f.name] = std::string(f.in) + "|" + f.out;
  for (const auto& sig : spec.signals) m[std::string("signal ") + sig.name] = sig.type;
  return m;
}

// The members a document gives each interface.
std::map<std::string, members> fromDocument(const std::string& doc) {
  std::map<std::string, members> out;
  // The patterns are applied line by line, so they rely on the documents keeping each tag on one
  // line with its attributes in this order.
  static const std::regex iface(R"re(<interface name="([^"]+)">)re"), member(R"re(<(method|signal) name="([^"]+)")re"),
      arg(R"re(<arg (?:name="[^"]*" )?type="([^"]+)"(?: direction="(in|out)")?)re"),
      prop(R"re(<property name="([^"]+)" type="([^"]+)")re");
  std::string current, key, in, outSig;
  bool method = false;
  // A member's arguments stand on the lines after it, so it is stored only when the next member,
  // property or interface begins. Without a pending key this just clears the signatures.
  auto flush = [&] {
    if (!key.empty()) out[current][key] = method ? in + "|" + outSig : in;
    key.clear();
    in.clear();
    outSig.clear();
  };
  std::istringstream lines(doc);
  std::smatch mt;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, mt, iface)) {
      // Must run before current changes, or the last member of one interface would be filed under
      // the next.
      flush();
      current = mt[1];
    } else if (std::regex_search(line, mt, member)) {
      flush();
      // Set after the flush, which still needs the value for the member before.
      method = mt[1] == "method";
      key = std::string(mt[1]) + " " + std::string(mt[2]);
    } else if (std::regex_search(line, mt, arg)) {
      (mt[2] == "out" ? outSig : in) += mt[1];
    } else if (std::regex_search(line, mt, prop)) {
      flush();
      out[current]["property " + std::string(mt[1])] = mt[2];
    }
  }
  // The last member has no later line to store it. An interface without members gets no entry in
  // the map.
  flush();
  return out;
}

class BusObjects : public ::testing::Test {
 protected:
  // The daemon starts before the first SetUp, so descriptors it holds open in this process are
  // already in before_ and do not count as leaks.
  static void SetUpTestSuite() { daemon_ = new privateBus(); }
  static void TearDownTestSuite() { delete daemon_; }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so without a daemon the tests fail
    // with this message rather than at their first connection.
    ASSERT_FALSE(daemon_->address().empty()) << "no dbus-daemon";
    before_ = openFds();
  }
  void TearDown() override { EXPECT_EQ(openFds(), before_) << "a descriptor was left open"; }

  // A call from a second connection to what server publishes; the reply.
  static busMessage ask(busWire& server, busMessage call) {
    // The client lives for one question and closes on return, which keeps it out of TearDown's
    // comparison.
    auto client = daemon_->connect();
    EXPECT_TRUE(client);
    if (!client) return {};
    // Callers leave the destination open; the unique name reaches the server without its owning a
    // well-known name.
    call.destination = server.uniqueName();
    std::optional<busMessage> got;
    client->call(std::move(call), [&](const busMessage& r) { got = r; });
    // Both ends run in this thread, so the server has to be served too, or the reply would never
    // be written.
    EXPECT_TRUE(serveUntil({&server, client.get()}, [&] { return got.has_value(); }));
    // Without a reply this is a default message of kind call, which fails the caller's checks
    // instead of crashing.
    return got.value_or(busMessage{});
  }
  static std::string introspect(busWire& server, const char* path) {
    busMessage r = ask(server, busMessage::call("", path, "org.freedesktop.DBus.Introspectable", "Introspect"));
    EXPECT_EQ(r.kind, busKind::reply) << r.errorName << " " << r.errorText();
    return r.signature == "s" ? std::string(r.read().str()) : "";
  }

  // The document names every member of the tables with its signature, and
  // no property or method that they lack.
  static void expectDescribes(const std::string& doc, const std::string& iface, const busInterfaceSpec& tables) {
    auto described = fromDocument(doc);
    const members table = fromTables(tables);
    // If the document lacks the interface, this adds an empty entry, and each member of the tables
    // is then reported as described as nothing.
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
    auto server = daemon_->connect();
    ASSERT_TRUE(server);
    // Declared after the server and before the item, so the item is destroyed first, while the
    // vector and the connection it refers to still exist.
    std::vector<trayEvent> events;
    auto item = statusItem::publish(*server, iface, "Keepers", builtinPixmap(), "", events);
    ASSERT_TRUE(item) << item.error().message();
    const std::string doc = introspect(*server, "/StatusNotifierItem");
    // Ties the text that came over the bus to the generated document; the next check then ties
    // that text to the tables.
    EXPECT_EQ(doc, itemDocument(iface));
    expectDescribes(doc, iface, statusItem::table());
  }
}

TEST_F(BusObjects, MenuDocumentDescribesItsTables) {
  auto server = daemon_->connect();
  ASSERT_TRUE(server);
  std::vector<trayEvent> events;
  model m;
  m.title = "Keepers";
  auto menu = menuObject::publish(*server, m.view(), events);
  ASSERT_TRUE(menu) << menu.error().message();
  const std::string doc = introspect(*server, "/MenuBar");
  EXPECT_EQ(doc, menuDocument());
  expectDescribes(doc, "com.canonical.dbusmenu", menuObject::table());
}

// The paths on the way to the objects name their children, as busctl tree
// and gdbus introspect -r walk them; other paths are no objects.
TEST_F(BusObjects, PathsOnTheWayTellTheirChildren) {
  auto server = daemon_->connect();
  ASSERT_TRUE(server);
  std::vector<trayEvent> events;
  model m;
  m.title = "Keepers";
  auto item = statusItem::publish(*server, "org.kde.StatusNotifierItem", "Keepers", builtinPixmap(), "", events);
  auto menu = menuObject::publish(*server, m.view(), events);
  ASSERT_TRUE(item && menu);
  const std::string root = introspect(*server, "/");
  // The item is published before the menu, yet the menu is listed first: the children come in name
  // order, not in order of publication.
  EXPECT_EQ(root, nodeDocument({"MenuBar", "StatusNotifierItem"}));
  // Spelled out literally, since the comparison above would also hold if nodeDocument itself wrote
  // the wrong thing.
  EXPECT_TRUE(root.ends_with("\t<node name=\"MenuBar\"/>\n\t<node name=\"StatusNotifierItem\"/>\n</node>\n")) << root;
  EXPECT_TRUE(fromDocument(root).contains("org.freedesktop.DBus.Peer"));
  // Near misses: a prefix of a published path that ends inside a name, a path below a published
  // object, and a published path with a letter added. Matching by string prefix would accept some
  // of them.
  for (const char* none : {"/Menu", "/MenuBar/x", "/StatusNotifierItemX"}) {
    busMessage r = ask(*server, busMessage::call("", none, "org.freedesktop.DBus.Introspectable", "Introspect"));
    EXPECT_EQ(r.errorName, "org.freedesktop.DBus.Error.UnknownObject") << none;
  }
}

// Every property, through GetAll and Get, has the type its table declares,
// as the bus daemon passes it on; wrong calls get the errors hosts expect.
TEST_F(BusObjects, PropertiesAndRefusals) {
  auto server = daemon_->connect();
  ASSERT_TRUE(server);
  std::vector<trayEvent> events;
  const std::string iface = "org.kde.StatusNotifierItem";
  auto item = statusItem::publish(*server, iface, "Keepers", builtinPixmap(), "tip", events);
  ASSERT_TRUE(item);
  busMessage all = busMessage::call("", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll");
  all.write("s").str(iface);
  busMessage r = ask(*server, all);
  ASSERT_EQ(r.signature, "a{sv}");
  std::map<std::string, std::string> types;
  busReader in = r.read();
  for (size_t end = in.openArray(8); in.more(end);) {
    in.openStruct();
    const std::string name(in.str());
    const std::string type(in.sig());
    types[name] = type;
    // The value is stepped over by the signature just read, so a value that does not fit its
    // declared type upsets the reader, which ok() reports after the loop.
    in.skip(type);
  }
  ASSERT_TRUE(in.ok());
  // A property missing from the answer reads as an empty type here and so fails under its own
  // name.
  for (const auto& p : statusItem::table().properties) EXPECT_EQ(types[p.name], p.type) << p.name;

  busMessage get = busMessage::call("", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
  busWriter w = get.write("ss");
  w.str(iface);
  w.str("ToolTip");
  r = ask(*server, get);
  ASSERT_EQ(r.signature, "v");
  in = r.read();
  EXPECT_EQ(in.sig(), "(sa(iiay)ss)");

  struct {
    busMessage call;
    const char* error;
  } refusals[] = {
      {busMessage::call("", "/StatusNotifierItem", iface, "Activate"), "org.freedesktop.DBus.Error.InvalidArgs"},
      {busMessage::call("", "/StatusNotifierItem", iface, "Explode"), "org.freedesktop.DBus.Error.UnknownMethod"},
      {busMessage::call("", "/Elsewhere", iface, "Activate"), "org.freedesktop.DBus.Error.UnknownObject"},
  };
  // The first call lacks the two integers Activate takes, the second names no known method, and
  // the third has a path where nothing is published.
  for (auto& c : refusals) EXPECT_EQ(ask(*server, c.call).errorName, c.error) << c.call.member << " " << c.call.path;
  busMessage activate = busMessage::call("", "/StatusNotifierItem", iface, "Activate");
  busWriter at = activate.write("ii");
  at.i32(3);
  at.i32(4);
  EXPECT_EQ(ask(*server, activate).kind, busKind::reply);
  // One event, from the well-formed call: the refused Activate calls before it left none.
  EXPECT_EQ(events.size(), 1u);
  // A host's activation token is kept only when a line can carry it as it is.
  const std::vector<std::string> tokens = {"3f2b6c1e-7a7d_TIME12", "two words", "line\nbreak", "",
                                           std::string(256, 'x')};
  for (const std::string& token : tokens) {
    busMessage provide = busMessage::call("", "/StatusNotifierItem", iface, "ProvideXdgActivationToken");
    provide.write("s").str(token);
    // The host gets a normal reply for each token, including those that are turned down.
    EXPECT_EQ(ask(*server, provide).kind, busKind::reply);
  }
  // Fatal, because the next line indexes the vector. Activate gave the first event and the first
  // token the second; the other four tokens added nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], trayEvent(tokenGiven{std::make_shared<const std::string>("3f2b6c1e-7a7d_TIME12")}));
  EXPECT_EQ(ask(*server, busMessage::call("", "/", "org.freedesktop.DBus.Peer", "Ping")).kind, busKind::reply);
}

}  // namespace
}  // namespace mossgrove

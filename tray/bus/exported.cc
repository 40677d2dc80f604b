// Published objects: method dispatch, properties and introspection from tables.
#include "tray/bus/exported.h"

#include <algorithm>

#include "common/text.h"

namespace mossgrove {

namespace {

// Answers the method calls that reach a published object. onCall tries the standard interfaces
// first, Introspect from document() and the property calls from the property table, then looks the
// member up in the object's own method table. The table rows write the values and answer the
// calls, so a subclass supplies its interface name, its tables and its document. propertiesChanged
// builds its signal from the same property rows and leaves sending it to the caller.
constexpr std::string_view errors = "org.freedesktop.DBus.Error.", propsIface = "org.freedesktop.DBus.Properties",
                           introspectIface = "org.freedesktop.DBus.Introspectable";

// The prefix ends in a dot, so callers pass the last part alone: "InvalidArgs" goes out as
// org.freedesktop.DBus.Error.InvalidArgs.
busMessage failure(const busMessage& call, std::string_view name, const std::string& text) {
  return busMessage::errorTo(call, std::string(errors) + std::string(name), text);
}

}  // namespace

// An empty list means every property. Rows go out in table order, whatever the order of the list,
// and a listed name with no row is silently left out.
void busInterfaceObject::writeAll(busWriter& w, std::initializer_list<std::string_view> only) const {
  // Dictionary entries align to 8 bytes, and the array needs that padding even when it ends up
  // empty.
  const size_t a = w.openArray(8);
  const auto props = spec().properties;
  for (size_t i = 0; i < props.size(); ++i) {
    if (only.size() && std::find(only.begin(), only.end(), props[i].name) == only.end()) continue;
    w.openStruct();
    w.str(props[i].name);
    // A variant is its signature followed by the value, so the row's writer must produce exactly
    // this type.
    w.sig(props[i].type);
    props[i].write(*this, w);
  }
  w.closeArray(a);
}

busMessage busInterfaceObject::propertiesChanged(std::string_view path,
                                                 std::initializer_list<std::string_view> names) const {
  busMessage m = busMessage::signal(path, propsIface, "PropertiesChanged");
  busWriter w = m.write("sa{sv}as");
  w.str(interfaceName());
  writeAll(w, names);
  // The list of invalidated names stays empty, since the changed properties carry their new
  // values. Its elements are strings, hence alignment 4.
  w.closeArray(w.openArray(4));
  return m;
}

void busInterfaceObject::onCall(busWire& wire, const busMessage& call) {
  const auto props = spec().properties;
  const auto findProperty = [&](std::string_view name) {
    return std::find_if(props.begin(), props.end(), [&](const busPropertySpec& p) { return name == p.name; });
  };
  if (call.is(introspectIface, "Introspect") && call.signature.empty()) {
    busMessage r = busMessage::replyTo(call);
    r.write("s").str(document());
    wire.reply(call, r);
    return;
  }
  if (call.iface == propsIface) {
    busReader in = call.read();
    // The reader then stands at the second argument, which Get takes as the property name.
    const std::string_view iface = call.signature.starts_with("s") ? in.str() : std::string_view();
    const bool ours = iface == interfaceName();
    if (call.member == "Get" && call.signature == "ss") {
      const std::string_view name = in.str();
      const auto p = findProperty(name);
      if (!ours || p == props.end()) {
        wire.reply(call, failure(call, ours ? "UnknownProperty" : "UnknownInterface",
                                 strf("no property %s on %s", quote(name).c_str(), quote(iface).c_str())));
        return;
      }
      busMessage r = busMessage::replyTo(call);
      busWriter w = r.write("v");
      w.sig(p->type);
      p->write(*this, w);
      wire.reply(call, r);
      return;
    }
    if (call.member == "GetAll" && call.signature == "s") {
      busMessage r = busMessage::replyTo(call);
      busWriter w = r.write("a{sv}");
      // The standard interfaces have no properties.
      if (ours || iface.empty()) {
        // An empty interface name counts as ours here, while Get answers it with UnknownInterface.
        writeAll(w);
      } else if (iface == propsIface || iface == introspectIface || iface == "org.freedesktop.DBus.Peer") {
        w.closeArray(w.openArray(8));
      } else {
        r = failure(call, "UnknownInterface", strf("no interface %s here", quote(iface).c_str()));
      }
      wire.reply(call, r);
      return;
    }
    if (call.member == "Set" && call.signature == "ssv") {
      // Refused before the interface or property name is looked at, so an unknown property gets
      // this error too.
      wire.reply(call, busMessage::errorTo(call, "org.freedesktop.DBus.Properties.Error.ReadOnly",
                                           "property is read-only"));
      return;
    }
  }
  // D-Bus lets a caller leave the interface out. Properties calls that matched nothing above skip
  // this block and end at UnknownMethod.
  if (call.iface.empty() || call.iface == interfaceName()) {
    const auto methods = spec().methods;
    for (size_t i = 0; i < methods.size(); ++i) {
      if (call.member != methods[i].name) continue;
      // Checked ahead of the handler, which can then read its arguments without testing their
      // types. The first row with the name decides, so a second row for another signature would
      // never be reached.
      if (call.signature != methods[i].in) {
        wire.reply(call, failure(call, "InvalidArgs",
                                 strf("%s takes \"%s\", not \"%s\"", methods[i].name, methods[i].in,
                                      call.signature.c_str())));
        return;
      }
      // The handler has to send the reply itself, as nothing is sent after it returns.
      methods[i].answer(*this, wire, call);
      return;
    }
  }
  wire.reply(call, failure(call, "UnknownMethod",
                           strf("no method %s on interface %s", quote(call.member).c_str(),
                                quote(call.iface).c_str())));
}

}  // namespace mossgrove

// An object published with one interface of its own: its method and
// property tables, and the standard interfaces (Introspectable, Properties)
// answered from them.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tray/bus/wire.h"

namespace mossgrove {

class busInterfaceObject;

// A table's rows carry what answers them, so that no row can be paired with
// another's handler. A handler is given the object the table belongs to.
struct busMethodSpec {
  const char* name;
  const char* in;
  const char* out;
  // Answers the call, whose arguments have the declared types.
  void (*answer)(busInterfaceObject& self, busWire& wire, const busMessage& call);
};
struct busPropertySpec {
  const char* name;
  const char* type;
  // Writes the value, of the declared type.
  void (*write)(const busInterfaceObject& self, busWriter& w);
};
struct busMemberSpec {
  const char* name;
  const char* type;
};
struct busInterfaceSpec {
  std::span<const busPropertySpec> properties;  // read-only, every one
  std::span<const busMethodSpec> methods;
  std::span<const busMemberSpec> signals;
};

class busInterfaceObject : public busObject {
 public:
  void onCall(busWire& wire, const busMessage& call) final;

 protected:
  virtual const std::string& interfaceName() const = 0;
  virtual const busInterfaceSpec& spec() const = 0;
  // The introspection document, which describes spec().
  virtual const std::string& document() const = 0;
  // PropertiesChanged at path, with the named properties' values.
  busMessage propertiesChanged(std::string_view path, std::initializer_list<std::string_view> names) const;

 private:
  void writeAll(busWriter& w, std::initializer_list<std::string_view> only = {}) const;
};

}  // namespace mossgrove

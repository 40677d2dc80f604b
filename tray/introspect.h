// The fixed introspection documents of the tray's two objects.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace mossgrove {

// The item's document, its first interface named iface.
std::string itemDocument(const std::string& iface);
const std::string& menuDocument();

// Answers what sd-bus leaves to an object's own handler: Introspect with
// document, and a refusal of Properties.Set (every property is read-only).
// Gives 0 for any other call.
int answerObjectCall(sd_bus_message* m, const std::string& document);

}  // namespace mossgrove

// The fixed introspection documents of the tray's two objects.
#pragma once

#include <string>

namespace mossgrove {

// The item's document, its first interface named iface.
std::string itemDocument(const std::string& iface);
const std::string& menuDocument();

}  // namespace mossgrove

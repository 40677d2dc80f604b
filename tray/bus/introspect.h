// The fixed introspection documents of the tray's two objects.
#pragma once

#include <string>
#include <vector>

namespace mossgrove {

// The item's document, its first interface named iface.
std::string itemDocument(const std::string& iface);
const std::string& menuDocument();
// The document of a path on the way to objects: no interfaces of its own
// but the standard two, and its children by name ("StatusNotifierItem").
std::string nodeDocument(const std::vector<std::string>& children);

}  // namespace mossgrove

// Lexical path joining, without touching the file system.
#pragma once

#include <string>
#include <string_view>

namespace mossgrove {

// dir and name joined by a slash and cleaned lexically: no empty or "."
// elements, ".." folded into its parent, no trailing slash ("" gives ".").
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace mossgrove

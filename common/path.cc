// Lexical path joining.
#include "common/path.h"

#include <vector>

namespace mossgrove {

// Joins the two texts with a slash, then walks the elements with a stack on which ".." removes the
// last kept one. The stack holds views into joined, which must stay unchanged until the result is
// built.
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  // Decided from the inputs, since an empty dir would make joined start with a slash: "" and "x"
  // must give "x".
  const bool absolute = !dir.empty() ? dir.front() == '/' : !name.empty() && name.front() == '/';
  std::vector<std::string_view> parts;
  const std::string_view all = joined;
  for (size_t start = 0; start <= all.size();) {
    size_t slash = all.find('/', start);
    if (slash == std::string_view::npos) slash = all.size();
    const std::string_view part = all.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace mossgrove

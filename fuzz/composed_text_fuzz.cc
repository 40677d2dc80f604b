// The texts the tray composes from the game's words: a label with {title}
// marks and a title, both made as the command line makes them. However
// many marks and however long either is, the result is valid bus text,
// at most maxTextBytes long, and a start of the whole expansion.
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "tray/texts.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // LABEL, a NUL, TITLE; a short title repeated stands for a long one.
  const size_t nul = in.find('\0');
  const std::string label = shownText(in.substr(0, nul));
  std::string title = shownText(nul == in.npos ? "K" : in.substr(nul + 1));
  if (title.empty()) title = "K";
  texts words;
  words.set(text::stopped, label);
  const std::string got = words.with(text::stopped, title);
  FUZZ_REQUIRE(got.size() <= maxTextBytes);
  FUZZ_REQUIRE(isBusText(got));
  // The expansion done plainly, as far as it needs to go.
  std::string whole;
  std::string_view rest = label;
  while (whole.size() < got.size() + maxTextBytes) {
    const size_t at = rest.find("{title}");
    whole.append(rest.substr(0, at));
    if (at == rest.npos) break;
    whole.append(title);
    rest.remove_prefix(at + 7);
  }
  FUZZ_REQUIRE(std::string_view(whole).starts_with(got));
  FUZZ_REQUIRE(got.size() + 4 > std::min(whole.size(), maxTextBytes));  // cut only at the bound
  return 0;
}

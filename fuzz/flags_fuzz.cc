// Command lines for both programs, as NUL-separated arguments: the parsers
// never crash, and a dock configuration they accept describes a band that
// lies on its monitor within what X11 and Wayland can express.
#include <string>
#include <string>
#include <vector>

#include "dock/main.h"
#include "fuzz/fuzz_check.h"
#include "tray/main.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(std::move(cur));

  std::string sink;
  if (auto c = dock::parseArgs(args, sink); c && c->overlay == 0) {
    const dock::rect& m = c->monitor;
    FUZZ_REQUIRE(m.W > 0 && m.H > 0);
    FUZZ_REQUIRE(m.X >= dock::coordMin && m.Y >= dock::coordMin);
    FUZZ_REQUIRE(m.X + m.W - 1 <= dock::coordMax && m.Y + m.H - 1 <= dock::coordMax);
    FUZZ_REQUIRE(c->thickness >= 1 && c->thickness <= m.H);
    FUZZ_REQUIRE(m.contains(dock::bandFor(m, c->edge, c->thickness)));
  }
  if (auto c = parseTrayArgs(args, sink)) {
    FUZZ_REQUIRE(c->gamePID >= 1 && c->gamePID <= 2147483647);
    FUZZ_REQUIRE(!c->title.empty() && !c->relaunch.empty() && !c->relaunch[0].empty());
  }
  return 0;
}

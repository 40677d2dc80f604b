// The session's line handling on arbitrary bytes, NUL and invalid UTF-8
// among them, through a line reader with a small limit: every text handed to
// the tray is valid UTF-8 without NUL, and no line kept is over the limit.
#include <unistd.h>

#include "common/text.h"
#include "common/warn.h"
#include "fuzz/fuzz_check.h"
#include "tests/session_fakes.h"
#include "tray/session.h"

using namespace mossgrove;

namespace {

constexpr size_t limit = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const warnSink quiet = [](std::string_view) {};
  setWarnSink(quiet);
  int p[2];
  FUZZ_REQUIRE(pipe(p) == 0);
  // Small inputs fit the pipe whole; larger ones are cut, which is fine.
  (void)!write(p[1], data, std::min<size_t>(size, 60000));
  close(p[1]);
  recordingTray t;
  t.keepViews = false;
  t.onNotify = [](const std::string& title, const std::string& body) {
    FUZZ_REQUIRE(isBusText(title) && isBusText(body));
  };
  t.onUpdate = [](const view& v) {
    FUZZ_REQUIRE(isBusText(v.tooltip));
    for (const auto& it : v.items) FUZZ_REQUIRE(isBusText(it.label));
  };
  recordingGame g;
  session s(titled("Keepers of Mossgrove"), g, t, -1, [] { return result<>{}; });
  lineReader lines(p[0], limit);
  bool open = true;
  while (open) {
    open = lines.fill();
    while (auto line = lines.next()) {
      FUZZ_REQUIRE(line->size() <= limit);
      auto end = s.handleLine(*line);
      FUZZ_REQUIRE(end);
      (void)t.update(s.state().view());
      if (*end) break;
    }
  }
  close(p[0]);
  return 0;
}

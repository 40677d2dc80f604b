// The X server's answer to our greeting, as any server may send it: its
// length read from the header, a refusal's reason taken out of it, and an
// acceptance's screens, depths and visuals, walked by libxcb's own
// iterators once the lengths were checked (so that ASan sees any read past
// the answer).
#include <cstring>
#include <vector>

#include "common/x11_connect.h"
#include "common/x11_setup.h"
#include "fuzz/fuzz_check.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint8_t head[8];
  std::memcpy(head, data, sizeof head);
  const size_t len = setupReplyLength(head);
  FUZZ_REQUIRE(len >= 8 && len <= 8 + 65535 * 4);
  // The rest as it would be read: what came, zeros for what did not.
  std::vector<uint8_t> reply(len, 0);
  std::memcpy(reply.data(), data, std::min(len, size));
  if (reply[0] != 1) {
    const std::string reason = setupRefusal(reply);
    FUZZ_REQUIRE(reason.size() <= len - 8);
    FUZZ_REQUIRE(reason.find('\0') == std::string::npos);
    return 0;
  }
  if (!checkSetup(reply.data(), reply.size())) return 0;
  // libxcb keeps the answer in a buffer of exactly this size.
  const auto* setup = reinterpret_cast<const xcb_setup_t*>(reply.data());
  size_t visuals = 0;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) visuals += v.data->_class;
    }
  }
  FUZZ_REQUIRE(setupScreen(setup, 0).has_value());
  (void)visuals;
  return 0;
}

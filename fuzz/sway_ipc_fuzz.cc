// sway's answers: a header, then a command's JSON outcome. Nothing a peer
// sends crashes or loops; an accepted answer is a JSON array, and the error
// text kept from it is one printable line of valid UTF-8.
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "tray/sway/ipc.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= swayHeaderSize) {
    auto h = parseSwayHeader(std::span<const uint8_t, swayHeaderSize>(data, swayHeaderSize));
    if (h) {
      FUZZ_REQUIRE(h->length <= swayMaxPayload);
      const std::string again = swayMessage(h->type, std::string(h->length, ' '));
      FUZZ_REQUIRE(std::memcmp(again.data(), data, swayHeaderSize) == 0);
    }
  }
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto r = parseSwayCommandAnswer(json);
  if (!r) return 0;
  const std::string_view t = trimSpace(json);
  FUZZ_REQUIRE(!t.empty() && t.front() == '[' && t.back() == ']');
  FUZZ_REQUIRE(isBusText(r->error));
  for (size_t i = 0; i < r->error.size();) {
    const auto [rune, n] = decodeRune(r->error, i);
    FUZZ_REQUIRE(rune >= 0x20 && rune != 0x7F);
    i += n;
  }
  FUZZ_REQUIRE(r->error.size() <= 3 * 200);
  return 0;
}

// The X server's answer to our greeting, as any server may send it: its
// length read from the header, and a refusal's reason taken out of it.
#include <cstring>
#include <vector>

#include "common/x11_connect.h"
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
  const std::string reason = setupRefusal(reply);
  FUZZ_REQUIRE(reason.size() <= len - 8);
  FUZZ_REQUIRE(reason.find('\0') == std::string::npos);
  return 0;
}

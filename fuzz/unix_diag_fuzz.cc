// The kernel's Unix socket diagnostics, as a datagram of a dump: nothing in
// one crashes or reads past it; a socket read from it has a name without a
// NUL (an abstract one starts with '@').
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tray/x11/x_client.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unixSocketInfo> got;
  auto r = parseUnixDiag(std::span<const uint8_t>(data, size), got);
  FUZZ_REQUIRE(got.size() <= size / 32);
  for (const auto& s : got) {
    FUZZ_REQUIRE(s.name.size() < size);
    FUZZ_REQUIRE(s.name.empty() || s.name[0] == '@' || s.name.find('\0') == std::string::npos);
    if (r) (void)isXSocketName(s.name, 0);
  }
  return 0;
}

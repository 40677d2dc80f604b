// Our side of authentication against any bus: the input, cut at each 0xff
// byte, comes as the bus's answers. We answer only with our own lines, and
// what follows OK is kept for the message stream, byte for byte.
#include <string>

#include "fuzz/fuzz_check.h"
#include "tray/bus/auth.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  busAuth auth(1000);
  std::string_view in(reinterpret_cast<const char*>(data), size), fed;
  while (!in.empty() && !auth.done()) {
    const size_t cut = in.find('\xff');
    const std::string_view chunk = in.substr(0, cut);
    in = cut == in.npos ? std::string_view() : in.substr(cut + 1);
    auto out = auth.feed(chunk);
    if (!out) {
      FUZZ_REQUIRE(out.error().isUnsupported());
      return 0;
    }
    for (std::string_view o = *out; !o.empty();) {
      const size_t eol = o.find("\r\n");
      FUZZ_REQUIRE(eol != o.npos);
      const std::string_view line = o.substr(0, eol);
      FUZZ_REQUIRE(line == "BEGIN" || line == "DATA" || line == "AUTH EXTERNAL");
      o.remove_prefix(eol + 2);
    }
    fed = chunk;
  }
  if (auth.done()) FUZZ_REQUIRE(fed.ends_with(auth.rest()));
  return 0;
}

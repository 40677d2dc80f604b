// D-Bus messages from any peer: the input is a stream of messages. Each that
// is accepted must read back whole by its signature and, in our byte order,
// encode again to a message that decodes to the same.
#include <string>

#include "fuzz/fuzz_check.h"
#include "tray/bus/message.h"

using namespace mossgrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  while (in.size() >= 16) {
    auto len = busMessageSize(in.first<16>());
    if (!len || *len > in.size()) break;
    auto m = busDecode(in.first(*len));
    in = in.subspan(*len);
    if (!m) continue;
    busReader r = m->read();
    for (std::string_view sig = m->signature; !sig.empty();) {
      const size_t n = busTypeLength(sig);
      FUZZ_REQUIRE(n > 0);
      r.skip(sig.substr(0, n));
      sig.remove_prefix(n);
    }
    FUZZ_REQUIRE(r.ok() && r.pos() == m->body.size());
    if (m->bigEndian == (std::endian::native == std::endian::big)) {
      auto again = busDecode(busEncode(*m, m->serial));
      FUZZ_REQUIRE(again);
      FUZZ_REQUIRE(again->kind == m->kind && again->path == m->path && again->member == m->member &&
                   again->iface == m->iface && again->signature == m->signature && again->body == m->body &&
                   again->replySerial == m->replySerial && again->errorName == m->errorName);
    }
  }
  return 0;
}

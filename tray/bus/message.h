// D-Bus messages: the header's fields, building ours, and reading a peer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tray/bus/marshal.h"

namespace mossgrove {

enum class busKind : uint8_t { call = 1, reply = 2, error = 3, signal = 4 };

struct busMessage {
  busKind kind = busKind::call;
  uint8_t flags = 0;
  uint32_t serial = 0, replySerial = 0;
  std::string path, iface, member, errorName, destination, sender, signature;
  bool bigEndian = false;  // ours are in the machine's order
  // The header was sound but the body did not hold what its signature
  // says: the body is left out, and a call gets an error reply.
  bool malformedBody = false;
  std::vector<uint8_t> body;

  static constexpr uint8_t noReplyExpected = 1;

  static busMessage call(std::string_view dest, std::string_view path, std::string_view iface,
                         std::string_view member);
  static busMessage signal(std::string_view path, std::string_view iface, std::string_view member);
  // The reply to call, or an error reply with the text as its one argument.
  static busMessage replyTo(const busMessage& call);
  static busMessage errorTo(const busMessage& call, std::string_view name, std::string_view text);

  // A writer at the body's end; signature is what will be written.
  busWriter write(std::string_view sig) {
    signature = std::string(sig);  // not assign: g++ 12 misreads it at -O3 (-Wrestrict)
    return busWriter(body);
  }
  busReader read() const { return busReader(body, bigEndian); }
  bool is(std::string_view i, std::string_view m) const { return iface == i && member == m; }
  // An error reply's text: its first argument when that is a string.
  std::string errorText() const;
};

// The length of the whole message that starts with these 16 bytes, or why
// they start none.
result<size_t> busMessageSize(std::span<const uint8_t, 16> start);
// Decodes and checks one whole message (header fields, body against its
// signature); descriptors it announces are refused, as none were agreed.
result<busMessage> busDecode(std::span<const uint8_t> whole);
// Our bytes for m with serial.
std::vector<uint8_t> busEncode(const busMessage& m, uint32_t serial);

}  // namespace mossgrove

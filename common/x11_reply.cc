// X replies read within their own length.
#include "common/x11_reply.h"

#include <algorithm>
#include <cstring>

namespace mossgrove {

// Sizes a reply by its own length field, counted in 4-byte words at offset 4; the other readers
// here clamp their counts to this span. Spans and string views point into the reply, which must
// outlive them, while the vectors are copies.
std::span<const uint8_t> replyData(const void* reply) {
  uint32_t words;
  std::memcpy(&words, static_cast<const uint8_t*>(reply) + 4, 4);
  return {static_cast<const uint8_t*>(reply) + 32, size_t{words} * 4};
}

std::string_view propertyText(const xcb_get_property_reply_t* r) {
  const auto data = replyData(r);
  // Widened before multiplying: a value_len of 2^30 at format 32 would wrap to 0 in 32 bits.
  const size_t claimed = size_t{r->value_len} * (r->format / 8);
  return {reinterpret_cast<const char*>(data.data()), std::min(claimed, data.size())};
}

std::vector<uint32_t> property32(const xcb_get_property_reply_t* r, xcb_atom_t type) {
  if (r->format != 32 || r->type != type) return {};
  const std::string_view bytes = propertyText(r);
  std::vector<uint32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::optional<uint32_t> tailOffset(const xcb_get_property_reply_t* r, uint32_t max) {
  if (r->bytes_after == 0) return std::nullopt;
  // value_len counts items but bytes_after counts bytes, so this suits format 32 only: 4096 +
  // 20000 / 4 = 9096 items, less a max of 4096, starts the tail at 5000.
  const uint64_t total = uint64_t{r->value_len} + r->bytes_after / 4;
  return total > max ? std::optional<uint32_t>(static_cast<uint32_t>(total - max)) : std::nullopt;
}

std::string_view atomName(const xcb_get_atom_name_reply_t* r) {
  const auto data = replyData(r);
  return {reinterpret_cast<const char*>(data.data()), std::min<size_t>(r->name_len, data.size())};
}

std::vector<x11Monitor> monitorList(const xcb_randr_get_monitors_reply_t* r) {
  std::vector<x11Monitor> out;
  const auto data = replyData(r);
  size_t at = 0;
  for (uint32_t i = 0; i < r->nMonitors; ++i) {
    xcb_randr_monitor_info_t info;
    // at never passes data.size(), since the outputs are checked before it advances, so this
    // subtraction cannot wrap.
    if (data.size() - at < sizeof info) break;
    std::memcpy(&info, data.data() + at, sizeof info);
    out.push_back({info.name, info.x, info.y, info.width, info.height});
    const size_t outputs = size_t{info.nOutput} * 4;
    if (data.size() - at - sizeof info < outputs) break;
    at += sizeof info + outputs;
  }
  return out;
}

}  // namespace mossgrove

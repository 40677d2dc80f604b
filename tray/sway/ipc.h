// sway's IPC socket: one command sent and its answer read, as swaymsg does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/error.h"

namespace mossgrove {

// The message types we send; an answer carries its request's type.
inline constexpr uint32_t swayRunCommand = 0;
// The header: "i3-ipc", then the payload's length and the type, each 32 bits
// in this machine's byte order.
inline constexpr size_t swayHeaderSize = 14;
// Far more than any answer to one command: a longer one is not sway's.
inline constexpr uint32_t swayMaxPayload = 64 * 1024;

// One message, header and payload.
std::string swayMessage(uint32_t type, std::string_view payload);

// The payload's length and type from a header; an error for one that is not
// sway's or announces more than swayMaxPayload.
struct swayHeader {
  uint32_t length = 0;
  uint32_t type = 0;
};
result<swayHeader> parseSwayHeader(std::span<const uint8_t, swayHeaderSize> head);

// How the first command of a RUN_COMMAND answer went (sway answers with a
// JSON array, one object per command: {"success": true} or {"success":
// false, "error": "No matching node."}); an error for an answer of another
// shape.
struct swayOutcome {
  bool success = false;
  std::string error;  // one line; empty when sway gave none
};
result<swayOutcome> parseSwayCommandAnswer(std::string_view json);

// Connects to path, runs command and gives sway's answer; every wait ends
// with ctx.
result<swayOutcome> runSwayCommand(std::string_view path, std::string_view command, cancelContext& ctx);

// sway's socket as its clients find it (SWAYSOCK), or nullopt outside sway.
std::optional<std::string> swaySocketPath();

}  // namespace mossgrove

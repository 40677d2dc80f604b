// Our own Wayland wire client: connection, object ids, requests, events and round trips.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/fd.h"
#include "dock/backend.h"

namespace mossgrove::dock {

// A request argument sent as a descriptor (SCM_RIGHTS), not as bytes; the
// connection sends a duplicate, so the caller may close its own at once.
struct wlFD {
  int fd;
};
using wlArg = std::variant<uint32_t, int32_t, std::string_view, wlFD>;

struct wlMessage {
  uint32_t object = 0;
  uint16_t opcode = 0;
  std::vector<uint8_t> args;  // everything after the 8-byte header
};

// Reads an event's arguments in protocol order. A read past the end records
// "truncated Wayland event"; from then on reads give 0 or "".
class wlArgs {
 public:
  explicit wlArgs(std::span<const uint8_t> b) : b_(b) {}
  uint32_t uint32();
  int32_t int32() { return static_cast<int32_t>(uint32()); }
  std::string string();
  const std::optional<Error>& err() const { return err_; }

 private:
  bool need(size_t n);
  std::span<const uint8_t> b_;
  std::optional<Error> err_;
};

using wlHandler = std::function<result<>(const wlMessage&)>;

// The display's own events: error (fails) and delete_id (ignored).
result<> handleDisplay(const wlMessage& m);

// Where WAYLAND_DISPLAY names the socket.
result<std::string> wlSocketPath();

// Encodes one request (header, then the arguments) at the end of out;
// descriptors are collected apart.
void wlEncodeTo(std::vector<uint8_t>& out, uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args,
                std::vector<int>* fds);
std::vector<uint8_t> wlEncode(uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args,
                              std::vector<int>* fds);

class wlConn {
 public:
  // Finds and connects the compositor's socket.
  static result<std::unique_ptr<wlConn>> dial();
  // A connection over an already connected socket.
  explicit wlConn(uniqueFd sock);

  // Hands out the next id; registers the handler when one is given.
  uint32_t newObject(wlHandler h = nullptr);
  void setHandler(uint32_t id, wlHandler h) { handlers_[id] = std::move(h); }
  void removeHandler(uint32_t id) { handlers_.erase(id); }
  // Queues one request; everything queued goes out in as few sendmsg calls
  // as the socket allows before the next wait. A failure mutes the
  // connection and comes out of the next dispatch.
  void send(uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args);
  // Writes what is queued, waiting within ctx while the socket is full.
  result<> flush(cancelContext& ctx);
  // Hands exactly one event to its handler, or says why it cannot.
  result<> dispatch(cancelContext& ctx);
  // Returns once the compositor has answered everything sent before it.
  result<> roundtrip(cancelContext& ctx);

 private:
  // Cuts the next complete event from the pending bytes.
  std::optional<wlMessage> cut();

  uniqueFd sock_;
  uint32_t nextID_ = 2;
  std::map<uint32_t, wlHandler> handlers_;
  std::vector<uint8_t> pending_;
  size_t start_ = 0;
  std::optional<Error> readErr_;
  std::optional<Error> writeErr_;
  std::vector<uint8_t> out_;
  std::vector<uniqueFd> outFds_;  // go out with the first bytes still queued
};

}  // namespace mossgrove::dock

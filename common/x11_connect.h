// Connecting to the X display without a wait that cancellation cannot reach.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/fd.h"
#include "common/cancel.h"

namespace mossgrove {

struct xcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using xcbConn = std::unique_ptr<xcb_connection_t, xcbDisconnect>;

// What libxcb's connection error codes mean.
std::string connErrorText(int code);

// Connects as xcb_connect does (DISPLAY); waits where nothing else reaches.
result<xcbConn> connectX11(int* screenNumber);

// A connection under way, for a loop that waits on more than it: a local
// display is reached and greeted on our own socket; other forms take
// libxcb's own way on a thread of its own. Nothing here blocks.
class pendingX11 {
 public:
  static result<pendingX11> start();
  // What to wait for before the next step.
  pollfd pollEntry() const { return {fd_.get(), POLLIN, 0}; }
  // One step: nothing while under way, then the connection or why not.
  std::optional<result<xcbConn>> advance();
  // The screen DISPLAY names, once connected.
  int screen() const { return screen_; }

 private:
  pendingX11() = default;
  uniqueFd fd_;
  bool apart_ = false;
  int screen_ = 0;
  std::vector<uint8_t> reply_;
  size_t got_ = 0;
};

// Connects; every wait ends when ctx does.
result<xcbConn> connectX11Within(cancelContext& ctx, int* screenNumber);

// Waits until the server has answered every request sent so far, so that the
// replies and checks of those requests no longer block: libxcb's own waits
// reach no signal or end of input, this one does.
result<> settleX11(cancelContext& ctx, xcb_connection_t* conn);

// A display on this machine's Unix socket: ":N", ":N.S", "unix:N", "unix:N.S".
struct localDisplay {
  int number = 0;
  int screen = 0;
  bool operator==(const localDisplay&) const = default;
};
std::optional<localDisplay> parseLocalDisplay(std::string_view name);

// The connection set-up request, in this machine's byte order.
std::vector<uint8_t> setupRequest(std::string_view authName, std::string_view authData);

// The whole set-up answer's length from its first 8 bytes.
size_t setupReplyLength(const uint8_t (&head)[8]);

// Why the server refused, from a whole answer whose status is not success.
std::string setupRefusal(const std::vector<uint8_t>& reply);

}  // namespace mossgrove

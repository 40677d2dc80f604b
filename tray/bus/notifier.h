// Desktop notifications on the game's behalf: whether the server takes
// markup, the calls in flight, our notification ids, and the clicks that
// only the server that showed them may report.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "tray/bus/wire.h"
#include "tray/icon.h"
#include "tray/tray.h"

namespace mossgrove {

// "&", "<" and ">" as entities, in one pass.
std::string escapeMarkup(std::string_view body);

class notifier {
 public:
  // Follows the server's signals; invoked notifications are appended to events.
  // openAction labels each notification's one action.
  static result<std::unique_ptr<notifier>> open(busWire& wire, std::string appName, notifyImage image,
                                                std::vector<trayEvent>& events, std::string openAction = "Open");
  notifier(const notifier&) = delete;
  notifier& operator=(const notifier&) = delete;

  // Shows a notification in the background; failures are warnings. At most
  // maxInFlight calls are outstanding; the rest wait, at most maxWaiting of
  // them, and a burst beyond that loses its oldest, never its newest.
  void notify(const std::string& title, const std::string& body);

  static constexpr size_t maxInFlight = 8, maxWaiting = 32;

 private:
  notifier(busWire& wire, std::string appName, notifyImage image, std::vector<trayEvent>& events)
      : wire_(wire), appName_(std::move(appName)), image_(std::move(image)), events_(&events) {}
  void askCapabilities();
  // Settles the markup question and sends the notifications that waited for it.
  void markupAnswered(bool yes);
  // Sends what waits while calls are free; notes what a burst lost once it is over.
  void pump();
  void send(const std::string& summary, const std::string& body);
  void sent(const busMessage& reply);
  void onActionInvoked(const busMessage& m);
  void onClosed(const busMessage& m);
  void onActivationToken(const busMessage& m);
  // Whether a signal comes from the server that answered our Notify calls.
  bool fromServer(const busMessage& m) const { return !server_.empty() && m.sender == server_; }

  busWire& wire_;
  std::string appName_, openAction_;
  notifyImage image_;
  std::vector<trayEvent>* events_;
  bool toldUnavailable_ = false;
  enum class markupState { unknown, asking, yes, no } markup_ = markupState::unknown;
  std::deque<std::pair<std::string, std::string>> waiting_;  // for the markup answer or a free call
  size_t inFlight_ = 0;
  size_t dropped_ = 0;  // in the current burst
  std::string server_;          // unique name of the server that answered Notify
  std::set<uint32_t> ids_;       // our notifications still open
  // The server's token for a notification, sent just before its action.
  std::map<uint32_t, tokenText> tokens_;
  busWire::subscription invoked_, closed_, token_;
};

}  // namespace mossgrove

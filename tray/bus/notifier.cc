// Desktop notifications: capabilities, Notify calls and the server's signals.
#include "tray/bus/notifier.h"

#include "common/warn.h"

namespace mossgrove {

namespace {

// Queues notifications and sends them to the desktop's server without blocking the caller. The
// first notify() asks whether bodies may hold markup; until that is answered everything waits,
// since the answer decides how a body is written. After that pump() sends while calls are free,
// and each reply frees a call and runs it again. A good reply also records the server's bus name
// and the notification's id, which the signal handlers check before they turn a click into an
// event.
constexpr const char* notifyDest = "org.freedesktop.Notifications";
constexpr const char* notifyPath = "/org/freedesktop/Notifications";

}  // namespace

// Only the input is scanned, never the output, so the ampersand that starts an inserted entity is
// not escaped again.
std::string escapeMarkup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

result<std::unique_ptr<notifier>> notifier::open(busWire& wire, std::string appName, notifyImage image,
                                                 std::vector<trayEvent>& events, std::string openAction) {
  std::unique_ptr<notifier> n(new notifier(wire, std::move(appName), std::move(image), events));
  n->openAction_ = std::move(openAction);
  notifier* self = n.get();
  // The handlers capture the notifier's address, which stays the same when the unique_ptr is
  // moved. The server's unique name is not known yet, so each handler checks the sender itself
  // through fromServer.
  n->invoked_ = wire.subscribe(busMatch{"", notifyPath, notifyDest, "ActionInvoked", ""},
                               [self](const busMessage& m) { self->onActionInvoked(m); });
  n->closed_ = wire.subscribe(busMatch{"", notifyPath, notifyDest, "NotificationClosed", ""},
                              [self](const busMessage& m) { self->onClosed(m); });
  n->token_ = wire.subscribe(busMatch{"", notifyPath, notifyDest, "ActivationToken", ""},
                             [self](const busMessage& m) { self->onActivationToken(m); });
  return n;
}

void notifier::notify(const std::string& title, const std::string& body) {
  // One entry leaves for each that enters a full queue, so the size never passes maxWaiting. If 40
  // notifications come before the capabilities answer, the last 32 wait and dropped_ is 8.
  if (waiting_.size() == maxWaiting) {
    waiting_.pop_front();
    ++dropped_;
  }
  waiting_.emplace_back(title, body);
  if (markup_ == markupState::unknown) askCapabilities();
  pump();
}

void notifier::askCapabilities() {
  markup_ = markupState::asking;
  wire_.call(busMessage::call(notifyDest, notifyPath, notifyDest, "GetCapabilities"), [this](const busMessage& reply) {
    bool yes = false;
    if (reply.kind == busKind::reply && reply.signature == "as") {
      busReader r = reply.read();
      // str() must stay on the left of the ||: it moves the reader on, and if a true yes skipped
      // it, the loop would never reach the end of the array.
      for (size_t end = r.openArray(4); r.more(end);) yes = r.str() == "body-markup" || yes;
    }
    // An error or an unexpected signature also settles the question, as no; otherwise the queue
    // would wait for ever.
    markupAnswered(yes);
  });
}

void notifier::markupAnswered(bool yes) {
  markup_ = yes ? markupState::yes : markupState::no;
  pump();
}

void notifier::pump() {
  if (markup_ != markupState::yes && markup_ != markupState::no) return;
  // send() raises inFlight_, which ends the loop: of 20 waiting, 8 go out now and 12 follow as
  // replies come in.
  while (inFlight_ < maxInFlight && !waiting_.empty()) {
    auto [summary, body] = std::move(waiting_.front());
    waiting_.pop_front();
    send(summary, body);
  }
  if (waiting_.empty() && dropped_ > 0) {
    warnf("dropped %zu notifications of a burst the desktop could not keep up with", dropped_);
    dropped_ = 0;
  }
}

void notifier::send(const std::string& summary, const std::string& body) {
  const std::string text = markup_ == markupState::yes ? escapeMarkup(body) : body;
  busMessage m = busMessage::call(notifyDest, notifyPath, notifyDest, "Notify");
  busWriter w = m.write("susssasa{sv}i");
  w.str(appName_);
  w.u32(0);
  w.str("");
  w.str(summary);
  w.str(text);
  const size_t actions = w.openArray(4);
  // Actions are pairs of key and label. onActionInvoked looks for this same key, so the two must
  // change together.
  w.str("default");
  w.str(openAction_);
  w.closeArray(actions);
  const size_t hints = w.openArray(8);
  w.openStruct();
  w.str("image-data");
  w.sig("(iiibiiay)");
  w.openStruct();
  w.i32(image_.width);
  w.i32(image_.height);
  w.i32(image_.rowStride);
  w.boolean(image_.hasAlpha);
  w.i32(image_.bitsPerSample);
  w.i32(image_.channels);
  w.bytes(image_.data);
  w.closeArray(hints);
  w.i32(-1);
  ++inFlight_;
  wire_.call(std::move(m), [this](const busMessage& reply) {
    --inFlight_;
    sent(reply);
    pump();
  });
}

void notifier::sent(const busMessage& reply) {
  if (reply.kind == busKind::error || reply.signature != "u") {
    const Error why = wrap("showing a notification", reply.kind == busKind::error
                                                          ? busReplyError(reply)
                                                          : Error("the server answered \"" + reply.signature + "\""));
    warn(why.message());
    // No server, one a filtering proxy hides, or one the bus fails to start
    // (Spawn.ChildSignaled and the like): told once, as it will not change
    // by itself.
    const std::string_view name = reply.errorName;
    if (!toldUnavailable_ && (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                              name == "org.freedesktop.DBus.Error.AccessDenied" ||
                              name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                              name.starts_with("org.freedesktop.DBus.Error.Spawn."))) {
      toldUnavailable_ = true;
      events_->push_back(unavailable{"notifications", std::make_shared<const std::string>(why.message())});
    }
    return;
  }
  // Clicks are believed only from the server that showed our notifications.
  server_ = reply.sender;
  ids_.insert(reply.read().u32());
}

void notifier::onActionInvoked(const busMessage& m) {
  if (!fromServer(m) || m.signature != "us") return;
  busReader r = m.read();
  const uint32_t id = r.u32();
  if (!ids_.contains(id) || r.str() != "default") return;
  auto t = tokens_.find(id);
  // The token is moved out and its entry erased, so a second click on the same notification cannot
  // hand it out again.
  events_->push_back(noticeInvoked{t == tokens_.end() ? nullptr : std::move(t->second)});
  if (t != tokens_.end()) tokens_.erase(t);
}

void notifier::onClosed(const busMessage& m) {
  // Only the id is read; the second argument, the reason, may have any one-letter type.
  if (!fromServer(m) || m.signature.size() != 2 || m.signature[0] != 'u') return;
  const uint32_t id = m.read().u32();
  ids_.erase(id);
  tokens_.erase(id);
}

void notifier::onActivationToken(const busMessage& m) {
  if (!fromServer(m) || m.signature != "us") return;
  busReader r = m.read();
  const uint32_t id = r.u32();
  if (!ids_.contains(id)) return;
  if (tokenText t = acceptToken(r.str())) tokens_[id] = std::move(t);
}

}  // namespace mossgrove

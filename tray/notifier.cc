// Desktop notifications: capabilities, Notify calls and the server's signals.
#include "tray/notifier.h"

#include <cerrno>

#include "common/warn.h"

namespace mossgrove {

namespace {

// Shows notifications over D-Bus and turns clicks on them into tray events. notify() queues a
// message, and the first one also asks the server whether it renders markup; pump() sends nothing
// until that is answered or has failed. After that it keeps up to maxInFlight calls open, and each
// reply makes room for the next. A successful reply records the notification's id and the server's
// bus name, and the two signal handlers act only on signals that match both.
constexpr const char* notifyDest = "org.freedesktop.Notifications";
constexpr const char* notifyPath = "/org/freedesktop/Notifications";

}  // namespace

// Reads from body and writes to out, so the "&" of an inserted entity is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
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

result<std::unique_ptr<notifier>> notifier::open(sd_bus* bus, std::string appName, notifyImage image,
                                                 std::vector<trayEvent>& events) {
  // The object's address goes to sd-bus as the handlers' userdata, so it is created on the heap
  // before the matches and must not move while they exist.
  std::unique_ptr<notifier> n(new notifier(bus, std::move(appName), std::move(image), events));
  const auto follow = [&](const char* member, sd_bus_message_handler_t handler, slotPtr& slot) -> result<> {
    const std::string rule = strf("type='signal',interface='%s',path='%s',member='%s'", notifyDest, notifyPath, member);
    sd_bus_slot* raw = nullptr;
    int r = sd_bus_add_match(bus, &raw, rule.c_str(), handler, n.get());
    if (r < 0) return fail(busError(r));
    // The slot owns the match: releasing it ends the subscription.
    slot.reset(raw);
    return {};
  };
  auto r = follow("ActionInvoked", methodTrampoline<notifier, &notifier::onActionInvoked>, n->invokedMatch_);
  if (r) r = follow("NotificationClosed", methodTrampoline<notifier, &notifier::onClosed>, n->closedMatch_);
  // Notifications still show without their clicks.
  if (!r) warn(wrap("following notification clicks", r.error()).message());
  return n;
}

void notifier::notify(const std::string& title, const std::string& body) {
  // A full queue gives up its oldest entry, so the newest notifications survive a burst.
  if (waiting_.size() == maxWaiting) {
    waiting_.pop_front();
    ++dropped_;
  }
  waiting_.emplace_back(title, body);
  // Asked once only, since the state leaves unknown here. Notifications that arrive while the
  // answer is pending just wait in the queue.
  if (markup_ == markupState::unknown) askCapabilities();
  pump();
}

void notifier::askCapabilities() {
  markup_ = markupState::asking;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, notifyDest, notifyPath, notifyDest, "GetCapabilities");
  messagePtr call(raw);
  result<> asked = r < 0 ? result<>(fail(busError(r))) : result<>();
  if (asked) {
    // An error reply or one that is not a string array leaves yes false, and bodies are then sent
    // unescaped as plain text.
    asked = calls_.start(bus_, call.get(), callLimitUs, [this](sd_bus_message* reply) {
      bool yes = false;
      if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* cap;
        while (sd_bus_message_read(reply, "s", &cap) > 0) yes = yes || std::string_view(cap) == "body-markup";
      }
      markupAnswered(yes);
    });
  }
  // A question that could not be sent must still be answered, or the queue would wait forever.
  if (!asked) markupAnswered(false);
}

void notifier::markupAnswered(bool yes) {
  markup_ = yes ? markupState::yes : markupState::no;
  pump();
}

void notifier::pump() {
  if (markup_ != markupState::yes && markup_ != markupState::no) return;
  while (inFlight_ < maxInFlight && !waiting_.empty()) {
    // Moved into locals first, because pop_front destroys the element.
    auto [summary, body] = std::move(waiting_.front());
    waiting_.pop_front();
    send(summary, body);
  }
  // Reported when the queue has drained, so that a burst gives one line with its total and not one
  // line for each loss.
  if (waiting_.empty() && dropped_ > 0) {
    warnf("dropped %zu notifications of a burst the desktop could not keep up with", dropped_);
    dropped_ = 0;
  }
}

// Builds the Notify arguments in their fixed order: names and texts, actions, hints, expiry. Each
// step runs only if the one before succeeded, so the first error reaches the single check at the
// end.
void notifier::send(const std::string& summary, const std::string& body) {
  const std::string text = markup_ == markupState::yes ? escapeMarkup(body) : body;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, notifyDest, notifyPath, notifyDest, "Notify");
  messagePtr call(raw);
  sd_bus_message* m = call.get();
  if (r >= 0) r = sd_bus_message_append(m, "susss", appName_.c_str(), 0u, "", summary.c_str(), text.c_str());
  // The 2 counts the strings that follow, an action key and its label. onActionInvoked looks for
  // this same "default" key.
  if (r >= 0) r = sd_bus_message_append(m, "as", 2, "default", "Open");
  // The picture is a single hint, which takes four nested containers: array, dictionary entry,
  // variant and struct. The loop below closes the same four, so the two must change together.
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "image-data");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiibiiay");
  if (r >= 0) {
    r = sd_bus_message_append(m, "iiibii", image_.width, image_.height, image_.rowStride,
                              static_cast<int>(image_.hasAlpha), image_.bitsPerSample, image_.channels);
  }
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', image_.data.data(), image_.data.size());
  for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m);
  // An expiry of -1 leaves the display time to the server.
  if (r >= 0) r = sd_bus_message_append(m, "i", -1);
  result<> done = r < 0 ? result<>(fail(busError(r))) : result<>();
  if (done) {
    done = calls_.start(bus_, m, callLimitUs, [this](sd_bus_message* reply) {
      // Lowered before pump(), which would otherwise still find the limit reached.
      --inFlight_;
      sent(reply);
      pump();
    });
  }
  if (!done) {
    warn(wrap("showing a notification", done.error()).message());
    return;
  }
  // Counted only once the call has started; a failed start returns above and has no reply to lower
  // the count again.
  ++inFlight_;
}

void notifier::sent(sd_bus_message* reply) {
  uint32_t id = 0;
  int r = 0;
  const sd_bus_error* e = sd_bus_message_get_error(reply);
  if (!e) r = sd_bus_message_read(reply, "u", &id);
  if (e || r < 0) {
    // An error reply leaves r at 0, so -EIO stands in as the code beside the server's own error.
    const Error why = wrap("showing a notification", busError(r < 0 ? r : -EIO, e));
    warn(why.message());
    // No server, or one a filtering proxy hides: told once, as it will not change by itself.
    if (e && !toldUnavailable_ && e->name &&
        (std::string_view(e->name) == SD_BUS_ERROR_SERVICE_UNKNOWN || std::string_view(e->name) == SD_BUS_ERROR_ACCESS_DENIED ||
         std::string_view(e->name) == SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
      toldUnavailable_ = true;
      events_->push_back(unavailable{"notifications", std::make_shared<const std::string>(why.message())});
    }
    return;
  }
  // Clicks are believed only from the server that showed our notifications.
  if (const char* sender = sd_bus_message_get_sender(reply)) server_ = sender;
  // Kept until NotificationClosed removes it, so a click can still be matched to it.
  ids_.insert(id);
}

bool notifier::fromServer(sd_bus_message* m) const {
  const char* sender = sd_bus_message_get_sender(m);
  // Until a first notification has been accepted server_ is empty, and no signal passes.
  return sender && !server_.empty() && server_ == sender;
}

int notifier::onActionInvoked(sd_bus_message* m, sd_bus_error*) {
  const char* sig = sd_bus_message_get_signature(m, 1);
  // The signature is checked before reading, so a signal of another shape is ignored and not half
  // read.
  if (!fromServer(m) || !sig || std::string_view(sig) != "us") return 0;
  uint32_t id;
  const char* key;
  if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
  if (ids_.contains(id) && std::string_view(key) == "default") events_->push_back(noticeInvoked{});
  return 0;
}

int notifier::onClosed(sd_bus_message* m, sd_bus_error*) {
  const char* sig = sd_bus_message_get_signature(m, 1);
  // Only the id is needed, so the second argument may be of any one-letter type.
  if (!fromServer(m) || !sig || std::string_view(sig).size() != 2 || sig[0] != 'u') return 0;
  uint32_t id;
  if (sd_bus_message_read_basic(m, 'u', &id) >= 0) ids_.erase(id);
  return 0;
}

}  // namespace mossgrove

// Our own D-Bus connection: the socket, authentication, the queues and dispatch.
#include "tray/bus/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/clock.h"
#include "common/warn.h"
#include "tray/bus/auth.h"
#include "tray/bus/introspect.h"

namespace mossgrove {

namespace {

using clock = busWire::clock;

Error timedOut() { return deadlineError(); }

// Waits for events on fd until deadline; a readable cancelFd cancels. With
// ppoll, not the loops' clock: the session loop's poll is the one wait a
// failure of which may end the tray after start-up.
result<> waitOn(int fd, short events, clock::time_point deadline, int cancelFd) {
  // Each round works out the remaining time anew, so interrupted waits don't extend the deadline.
  // Cancellation wins when both descriptors are ready, and poll ignores a cancelFd of -1.
  for (;;) {
    if (clock::now() >= deadline) return fail(timedOut());
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    // ppoll: the session loop's poll is the one wait that may fail after
    // start-up, and a test's shim tells them apart so.
    const int ms = pollTimeout(deadline);
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
    const timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    const int r = ::ppoll(p, 2, &wait, nullptr);
    if (r > 0 && p[1].revents) return fail(canceledError());
    // An error or hang-up on fd also counts as ready; the caller's next socket call then reports
    // it.
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return fail(errnoError(errno));
  }
}

result<> sendAll(int fd, std::string_view s, clock::time_point deadline, int cancelFd) {
  while (!s.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      if (auto r = waitOn(fd, POLLOUT, deadline, cancelFd); !r) return r;
    } else if (errno != EINTR) {
      return fail(errnoError(errno));
    }
  }
  return {};
}

// Connects and authenticates: our last line (BEGIN), not yet sent, and what
// the bus sent after its OK.
struct authenticated {
  std::string last, rest;
};
// A socket connected to where. A Unix socket connects at once or not at
// all; a full listen backlog (EAGAIN) is tried again every 10 ms until the
// deadline.
result<uniqueFd> connectTo(const unixAddress& where, clock::time_point deadline, int cancelFd) {
  for (;;) {
    uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(errnoError(errno));
    if (::connect(fd.get(), where.get(), where.len) == 0) return fd;
    if (errno != EAGAIN && errno != EINTR) return fail(errnoError(errno));
    const auto soon = std::min(deadline, clock::now() + std::chrono::milliseconds(10));
    if (auto r = waitOn(-1, 0, soon, cancelFd); !r && r.error().errnum() == ECANCELED) return fail(r.error());
    if (clock::now() >= deadline) return fail(timedOut());
  }
}

result<authenticated> authenticate(int fd, clock::time_point deadline, int cancelFd) {
  busAuth auth(::geteuid());
  if (auto r = sendAll(fd, auth.start(), deadline, cancelFd); !r) return fail(r.error());
  while (!auth.done()) {
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return fail(errnoError(ECONNRESET));
    if (n < 0) {
      if (errno == EAGAIN) {
        if (auto r = waitOn(fd, POLLIN, deadline, cancelFd); !r) return fail(r.error());
      } else if (errno != EINTR) {
        return fail(errnoError(errno));
      }
      continue;
    }
    auto answer = auth.feed(std::string_view(buf, static_cast<size_t>(n)));
    if (!answer) return fail(answer.error());
    if (auth.done()) return authenticated{*answer, auth.rest()};
    // One line at a time: filtering proxies read ours as they come.
    if (auto r = sendAll(fd, *answer, deadline, cancelFd); !r) return fail(r.error());
  }
  return authenticated{};
}

const std::string& machineId() {
  // Worked out once, on first use. A file counts only if its first word has 32 characters; if
  // neither does, the answer is 32 zeros, so GetMachineId still gets a string of the usual length.
  static const std::string id = [] {
    std::string s;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      if (std::ifstream(path) >> s && s.size() == 32) return s;
    }
    return std::string(32, '0');
  }();
  return id;
}

}  // namespace

Error busReplyError(const busMessage& reply) {
  static const std::pair<std::string_view, int> errnos[] = {
      {"AccessDenied", EACCES},   {"ServiceUnknown", EHOSTUNREACH}, {"NameHasNoOwner", ENXIO},
      {"NoReply", ETIMEDOUT},     {"Timeout", ETIMEDOUT},           {"TimedOut", ETIMEDOUT},
      {"InvalidArgs", EINVAL},    {"NoMemory", ENOMEM},             {"LimitsExceeded", ENOBUFS},
      {"Disconnected", ECONNRESET}, {"UnknownMethod", EBADR},       {"UnknownObject", EBADR},
      {"UnknownInterface", EBADR}, {"UnknownProperty", EBADR},
  };
  constexpr std::string_view prefix = "org.freedesktop.DBus.Error.";
  // EIO stands for every name outside the standard prefix or missing from the table.
  // "org.freedesktop.DBus.Error.AccessDenied" loses its prefix, matches "AccessDenied" and gives
  // EACCES.
  int e = EIO;
  if (std::string_view(reply.errorName).starts_with(prefix)) {
    const auto name = std::string_view(reply.errorName).substr(prefix.size());
    for (const auto& [n, v] : errnos) {
      if (n == name) e = v;
    }
  }
  const std::string text = reply.errorText();
  return Error(text.empty() ? reply.errorName : text, errorKind::failed, e);
}

std::string busMatch::rule() const {
  std::string r = "type='signal'";
  for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"sender", sender}, {"path", path},
                                   {"interface", iface}, {"member", member}, {"arg0", arg0}}) {
    // Empty fields are left out, since an empty value in the rule would be compared literally.
    // With only path "/a" and member "B" set, the result is type='signal',path='/a',member='B'.
    if (!value.empty()) r += strf(",%s='%s'", key, value.c_str());
  }
  return r;
}

bool busMatch::matches(const busMessage& m) const {
  const auto fits = [](const std::string& want, const std::string& got) { return want.empty() || want == got; };
  if (m.kind != busKind::signal || !fits(sender, m.sender) || !fits(path, m.path) || !fits(iface, m.iface) ||
      !fits(member, m.member)) {
    return false;
  }
  // The body is read only when arg0 matters, and only once the signature shows that a string comes
  // first.
  if (arg0.empty()) return true;
  if (m.signature.empty() || m.signature[0] != 's') return false;
  busReader r = m.read();
  return r.str() == arg0;
}

result<std::unique_ptr<busWire>> busWire::connect(std::string_view address, clock::time_point deadline,
                                                  int cancelFd, std::span<const busMessage> along,
                                                  std::vector<busMessage>* replies) {
  auto where = parseBusAddress(address);
  if (!where) return fail(where.error());
  // Each address in order: the first that connects is the bus.
  result<uniqueFd> fd = fail(Error("no address"));
  for (const unixAddress& a : *where) {
    fd = connectTo(a, deadline, cancelFd);
    if (fd || fd.error().errnum() == ECANCELED || fd.error().errnum() == ETIMEDOUT) break;
  }
  if (!fd) return fail(fd.error());
  auto auth = authenticate(fd->get(), deadline, cancelFd);
  if (!auth) return fail(auth.error());
  std::unique_ptr<busWire> w(new busWire(std::move(*fd), cancelFd));
  w->in_.assign(auth->rest.begin(), auth->rest.end());
  // BEGIN and Hello in one write, then the calls along in one more.
  w->out_.assign(auth->last.begin(), auth->last.end());
  w->send(busMessage::call(busDaemon, busDaemonPath, busDaemon, "Hello"));
  auto hello = w->waitReplies({w->serial_}, deadline);
  if (!hello) return fail(hello.error());
  if (hello->front().kind == busKind::error) return fail(busReplyError(hello->front()));
  if (hello->front().signature != "s") {
    return failf("the bus answered Hello with \"%s\"", hello->front().signature.c_str());
  }
  w->unique_ = hello->front().read().str();
  if (along.empty()) return w;
  std::vector<uint32_t> serials;
  for (const busMessage& m : along) serials.push_back(w->queue(m));
  w->flush();
  auto got = w->waitReplies(std::move(serials), deadline);
  if (!got) return fail(got.error());
  if (replies) *replies = std::move(*got);
  return w;
}

busWire::~busWire() { flush(); }

busWire::subscription& busWire::subscription::operator=(subscription&& o) noexcept {
  if (this != &o) {
    this->~subscription();
    // The source is left with a null wire_, so its destructor doesn't end the subscription just
    // taken over.
    wire_ = std::exchange(o.wire_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

busWire::subscription::~subscription() {
  // The handle holds a plain pointer to the wire, so it must be gone before the wire is.
  if (wire_) wire_->subscribers_.erase(id_);
}

busWire::publication& busWire::publication::operator=(publication&& o) noexcept {
  if (this != &o) {
    this->~publication();
    wire_ = std::exchange(o.wire_, nullptr);
    path_ = std::move(o.path_);
  }
  return *this;
}

busWire::publication::~publication() {
  if (wire_) wire_->objects_.erase(path_);
}

namespace {

// In the sanitizer build: a body we wrote that does not hold what its
// signature says is our bug, stopped where it is made.
void checkSent(const busMessage& m) {
#ifdef MOSSGROVE_CHECK_SENT
  if (auto r = busCheckValues(m.signature, m.body, m.bigEndian); !r) {
    std::fprintf(stderr, "mossgrove-tray: a %s of ours does not hold its signature \"%s\": %s\n",
                 m.member.empty() ? "reply" : m.member.c_str(), m.signature.c_str(), r.error().message().c_str());
    std::abort();
  }
#else
  (void)m;
#endif
}

}  // namespace

bool busWire::enqueue(const std::vector<uint8_t>& bytes) {
  if (broken_ || out_.size() - outAt_ + bytes.size() > maxQueued) return false;
  // What went out is let go of before the queue grows over it.
  if (outAt_ > 0 && outAt_ * 2 >= out_.size()) {
    out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(outAt_));
    outAt_ = 0;
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  queuedTotal_ += bytes.size();
  return true;
}

uint32_t busWire::queue(const busMessage& m) {
  checkSent(m);
  if (++serial_ == 0) ++serial_;
  // Past maxQueued the bus has taken nothing for long: our own message goes
  // the way of the replies.
  (void)enqueue(busEncode(m, serial_));
  return serial_;
}

void busWire::send(const busMessage& m) {
  queue(m);
  flush();
}

void busWire::reply(const busMessage& call, const busMessage& answer) {
  if (call.flags & busMessage::noReplyExpected) return;
  checkSent(answer);
  if (++serial_ == 0) ++serial_;
  auto bytes = busEncode(answer, serial_);
  if (bytes.size() > busMaxMessage) {
    bytes = busEncode(busMessage::errorTo(call, "org.freedesktop.DBus.Error.LimitsExceeded",
                                          "the answer would be longer than a message may be"),
                      serial_);
  }
  // A peer that does not read its answers (and a bus that then stops
  // reading ours, as dbus-broker does) is answered no more past maxOwed.
  size_t& owed = owedTo_[call.sender];
  if (owed + bytes.size() > maxOwed || !enqueue(bytes)) {
    if (owed == 0) owedTo_.erase(call.sender);
    // Each peer told of once, for as many peers as the bound keeps.
    if (!broken_ && droppedFor_.size() < maxDroppedNoted && droppedFor_.insert(call.sender).second) {
      warnf("not answering %s, which does not take its answers", call.sender.c_str());
    }
    return;
  }
  owed += bytes.size();
  owed_.push_back({queuedTotal_, call.sender, bytes.size()});
  flush();
}

void busWire::call(busMessage m, replyFn fn, std::chrono::milliseconds limit) {
  send(m);
  // Registering after the send is early enough: send() only writes, and replies are read later.
  // The serial must be taken before anything else is queued.
  pending_[serial_] = pending{clock::now() + limit, std::move(fn)};
}

result<busMessage> busWire::callAndWait(const busMessage& m) {
  send(m);
  auto got = waitReplies({serial_}, clock::now() + callLimit);
  if (!got) return fail(got.error());
  if (got->front().kind == busKind::error) return fail(busReplyError(got->front()));
  return std::move(got->front());
}

result<std::vector<busMessage>> busWire::waitReplies(std::vector<uint32_t> serials, clock::time_point deadline) {
  std::vector<busMessage> got(serials.size());
  size_t left = serials.size();
  for (;;) {
    const bool more = readSome();
    busMessage m;
    for (;;) {
      auto next = nextMessage(m);
      if (!next) return fail(next.error());
      if (!*next) break;
      const auto it = std::find(serials.begin(), serials.end(), m.replySerial);
      if ((m.kind == busKind::reply || m.kind == busKind::error) && it != serials.end()) {
        got[static_cast<size_t>(it - serials.begin())] = std::move(m);
        *it = 0;  // answered
        if (--left == 0) return got;
      } else {
        // What comes meanwhile waits for the loop, up to a bound: a flood
        // during start-up is dropped.
        if (waiting_.size() < maxWaiting) waiting_.push_back(std::move(m));
      }
    }
    if (broken_) return fail(*broken_);
    if (more) {
      // A bus that keeps sending never lets a read block: the deadline and
      // the cancellation are looked at on every pass all the same.
      pollfd cancel = {cancelFd_, POLLIN, 0};
      if (cancelFd_ >= 0 && ::poll(&cancel, 1, 0) > 0) return fail(canceledError());
      if (clock::now() >= deadline) return fail(timedOut());
      continue;
    }
    if (auto r = waitFor(static_cast<short>(POLLIN | (outAt_ < out_.size() ? POLLOUT : 0)), deadline); !r) {
      return fail(r.error());
    }
    flush();
  }
}

result<> busWire::waitFor(short events, clock::time_point deadline) {
  return waitOn(fd_.get(), events, deadline, cancelFd_);
}

busWire::subscription busWire::subscribe(busMatch match, signalFn fn) {
  busMessage add = busMessage::call(busDaemon, busDaemonPath, busDaemon, "AddMatch");
  add.write("s").str(match.rule());
  // Only the bus's refusal would tell; the signals then never come.
  add.flags |= busMessage::noReplyExpected;
  send(add);
  const uint64_t id = nextSubscriber_++;
  // The bus sends this connection the signals of all its match rules together, so the match is
  // kept here to sort out which subscriber gets which.
  subscribers_[id] = subscriber{std::move(match), std::move(fn)};
  return subscription(this, id);
}

busWire::publication busWire::publish(std::string path, busObject* obj) {
  objects_[path] = obj;
  return publication(this, std::move(path));
}

pollfd busWire::pollEntry() const {
  // Depends on what is queued at the moment, so take a fresh entry before each poll.
  return pollfd{fd_.get(), static_cast<short>(POLLIN | (outAt_ < out_.size() ? POLLOUT : 0)), 0};
}

busWire::clock::time_point busWire::wakeAt() const {
  // Waiting messages have already left the socket, so poll wouldn't report them. The clock's zero
  // time lies in the past and makes the caller dispatch at once.
  if (!waiting_.empty()) return clock::time_point{};
  auto at = clock::time_point::max();
  for (const auto& [serial, p] : pending_) at = std::min(at, p.deadline);
  return at;
}

void busWire::flush() {
  while (!broken_ && outAt_ < out_.size()) {
    const ssize_t n = ::send(fd_.get(), out_.data() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outAt_ += static_cast<size_t>(n);
      sentTotal_ += static_cast<uint64_t>(n);
    } else if (errno == EAGAIN) {
      break;
    } else if (errno != EINTR) {
      broken_ = errnoError(errno);
    }
  }
  // Answers the bus has taken are no longer owed.
  while (!owed_.empty() && owed_.front().end <= sentTotal_) {
    auto it = owedTo_.find(owed_.front().peer);
    if (it != owedTo_.end() && (it->second -= owed_.front().bytes) == 0) {
      droppedFor_.erase(it->first);
      owedTo_.erase(it);
    }
    owed_.pop_front();
  }
  if (outAt_ == out_.size()) {
    out_.clear();
    outAt_ = 0;
    // A burst's buffer is given back once it has gone.
    if (out_.capacity() > keptCapacity) std::vector<uint8_t>().swap(out_);
  }
}

bool busWire::readSome() {
  if (broken_) return false;
  if (inAt_ > 0 && inAt_ * 2 >= in_.size()) {
    in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(inAt_));
    inAt_ = 0;
  }
  // Read through a buffer of our own: the queue grows by what came, and no
  // more memory is touched than that.
  uint8_t buf[16384];
  ssize_t n;
  while ((n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    // The rest of a message too long to keep goes as it comes.
    const size_t skipped = std::min(skipIn_, static_cast<size_t>(n));
    skipIn_ -= skipped;
    in_.insert(in_.end(), buf + skipped, buf + n);
  }
  if (inAt_ == in_.size() && in_.capacity() > keptCapacity) {
    std::vector<uint8_t>().swap(in_);
    inAt_ = 0;
  }
  if (n == 0) broken_ = errnoError(ECONNRESET);
  if (n < 0 && errno != EAGAIN) broken_ = errnoError(errno);
  return n == static_cast<ssize_t>(sizeof buf);
}

result<bool> busWire::nextMessage(busMessage& m) {
  const std::span<const uint8_t> have(in_.data() + inAt_, in_.size() - inAt_);
  if (have.size() < 16) return false;
  auto size = busMessageSize(have.first<16>());
  if (size && *size > maxIncoming) {
    warnf("ignoring a message of %zu bytes from the bus", *size);
    const size_t now = std::min(*size, have.size());
    inAt_ += now;
    skipIn_ = *size - now;
    return skipIn_ == 0 ? nextMessage(m) : result<bool>(false);
  }
  if (size && have.size() < *size) return false;
  auto decoded = size ? busDecode(have.first(*size)) : result<busMessage>(fail(size.error()));
  if (!decoded) {
    // The bus checks what clients send: a message it passes on broken
    // means the stream can no longer be trusted.
    broken_ = wrap("the bus sent a malformed message", decoded.error());
    return fail(*broken_);
  }
  inAt_ += *size;
  m = std::move(*decoded);
  return true;
}

result<> busWire::dispatch() {
  flush();
  while (!waiting_.empty()) {
    const busMessage m = std::move(waiting_.front());
    // Removed before it is handled, because the handler may use callAndWait, which appends to this
    // queue.
    waiting_.pop_front();
    handle(m);
  }
  // Parsing follows each read, even one that found the connection closed, so the last messages are
  // still handled. What a handler's own callAndWait sets aside here waits for the next dispatch,
  // which wakeAt() makes immediate.
  for (bool more = true; more && !broken_;) {
    more = readSome();
    busMessage m;
    for (;;) {
      auto next = nextMessage(m);
      if (!next || !*next) break;
      handle(m);
    }
  }
  // Runs after reading, so a reply already in the socket beats a deadline that has just passed.
  expireCalls();
  flush();
  if (broken_) return fail(*broken_);
  return {};
}

void busWire::handle(const busMessage& m) {
  switch (m.kind) {
    case busKind::reply:
    case busKind::error: {
      auto it = pending_.find(m.replySerial);
      // A reply nobody waits for, such as one that came after its call had expired, is ignored.
      if (it == pending_.end()) return;
      // The entry is taken out before fn runs, so fn runs once and may freely make new calls that
      // change pending_.
      const replyFn fn = std::move(it->second.fn);
      pending_.erase(it);
      fn(m);
      return;
    }
    case busKind::signal: {
      // A subscriber may end its own or another's subscription meanwhile.
      std::vector<uint64_t> ids;
      // The ids are collected first and looked up again before each run. A subscriber removed by
      // an earlier one is skipped, and one added meanwhile doesn't see this signal.
      for (const auto& [id, s] : subscribers_) {
        if (s.match.matches(m)) ids.push_back(id);
      }
      for (uint64_t id : ids) {
        auto it = subscribers_.find(id);
        if (it == subscribers_.end()) continue;
        // A copy, because fn may end its own subscription, which would destroy the stored function
        // while it runs.
        const signalFn fn = it->second.fn;
        fn(m);
      }
      return;
    }
    case busKind::call:
      handleCall(m);
      return;
  }
}

void busWire::handleCall(const busMessage& m) {
  constexpr const char* errors = "org.freedesktop.DBus.Error.";
  if (m.malformedBody) {
    reply(m, busMessage::errorTo(m, std::string(errors) + "InvalidArgs", "the arguments do not match their signature"));
    return;
  }
  if (m.iface == "org.freedesktop.DBus.Peer") {
    if (m.member == "Ping" && m.signature.empty()) {
      reply(m, busMessage::replyTo(m));
    } else if (m.member == "GetMachineId" && m.signature.empty()) {
      busMessage r = busMessage::replyTo(m);
      r.write("s").str(machineId());
      reply(m, r);
    } else {
      reply(m, busMessage::errorTo(m, std::string(errors) + "UnknownMethod", "unknown method " + m.member));
    }
    return;
  }
  auto it = objects_.find(m.path);
  if (it == objects_.end()) {
    // A path on the way to objects (/ for /MenuBar) tells its children,
    // which is how busctl tree, gdbus introspect -r and qdbus find them.
    std::vector<std::string> children;
    const std::string prefix = m.path == "/" ? "/" : m.path + "/";
    for (const auto& [path, obj] : objects_) {
      if (!path.starts_with(prefix)) continue;
      std::string child = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
      if (children.empty() || children.back() != child) children.push_back(std::move(child));
    }
    if (!children.empty() && m.member == "Introspect" && m.signature.empty() &&
        (m.iface.empty() || m.iface == "org.freedesktop.DBus.Introspectable")) {
      busMessage r = busMessage::replyTo(m);
      r.write("s").str(nodeDocument(children));
      reply(m, r);
      return;
    }
    reply(m, busMessage::errorTo(m, std::string(errors) + "UnknownObject", "unknown object " + m.path));
    return;
  }
  try {
    it->second->onCall(*this, m);
  } catch (const std::exception&) {
    reply(m, busMessage::errorTo(m, std::string(errors) + "Failed", "internal error"));
  }
}

void busWire::expireCalls() {
  const auto now = clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A call whose deadline equals now has expired.
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    // Shaped like an error reply from the bus, so fn handles both alike; busReplyError turns this
    // name into ETIMEDOUT.
    busMessage timeout;
    timeout.kind = busKind::error;
    timeout.replySerial = it->first;
    timeout.errorName = "org.freedesktop.DBus.Error.NoReply";
    timeout.write("s").str("Method call timed out");
    const replyFn fn = std::move(it->second.fn);
    it = pending_.erase(it);
    fn(timeout);
    // The search goes by serial because an iterator kept across fn could point to an erased entry.
    // After serial 7 it continues with the next greater one still pending.
    it = pending_.upper_bound(timeout.replySerial);  // fn may have added or ended calls
  }
}

}  // namespace mossgrove

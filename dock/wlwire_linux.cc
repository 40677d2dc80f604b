// Our own Wayland wire client. Events are read inside dispatch, in the same
// wait as the cancellation, and cut from the byte stream one at a time.
#include "dock/wlwire_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/path.h"
#include "common/unix_socket.h"
#include "dock/wayland_protocol.h"

namespace mossgrove::dock {

namespace {

// Least significant byte first, whatever the host's own order: 0x00010203 is appended as 03 02 01
// 00, and get32 reads it back the same way.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Error truncated() { return Error("truncated Wayland event"); }

}  // namespace

// The first failure sticks: later reads fail here too and consume nothing, so a caller can read
// all its arguments and look at err() once at the end.
bool wlArgs::need(size_t n) {
  if (err_) return false;
  if (b_.size() < n) {
    err_ = truncated();
    return false;
  }
  return true;
}

uint32_t wlArgs::uint32() {
  if (!need(4)) return 0;
  uint32_t v = get32(b_.data());
  b_ = b_.subspan(4);
  return v;
}

std::string wlArgs::string() {
  uint32_t len = uint32();
  if (err_ || len == 0) return "";
  // The length counts the closing zero but not the padding to a multiple of 4: "mouse" arrives as
  // length 6 in 8 bytes. Widening to size_t before adding 3 keeps a length near the 32-bit limit
  // from wrapping to a small one where size_t has 64 bits.
  size_t padded = (static_cast<size_t>(len) + 3) & ~size_t{3};
  if (!need(padded)) return "";
  std::string s(reinterpret_cast<const char*>(b_.data()), len - 1);
  b_ = b_.subspan(padded);
  return s;
}

result<> handleDisplay(const wlMessage& m) {
  if (m.opcode != wlp::display::error) return {};
  wlArgs a(m.args);
  uint32_t object = a.uint32();
  uint32_t code = a.uint32();
  std::string msg = a.string();
  if (a.err()) return fail(*a.err());
  return failf("wayland protocol error on object %u (code %u): %s", object, code, msg.c_str());
}

// An absolute WAYLAND_DISPLAY is used as it stands, so XDG_RUNTIME_DIR need not be set for it.
result<std::string> wlSocketPath() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  std::string name = display ? display : "";
  if (!name.empty() && name[0] == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return failf("XDG_RUNTIME_DIR is not set");
  return joinPath(runtime, name);
}

result<std::unique_ptr<wlConn>> wlConn::dial() {
  auto path = wlSocketPath();
  if (!path) return fail(path.error());
  uniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(wrap("connect to Wayland display", errnoError(errno)));
  const auto addr = unixSocketAddress(*path, false);
  if (!addr) return fail(wrap("connect to Wayland display", errnoError(ENAMETOOLONG)));
  if (::connect(sock.get(), addr->get(), addr->len) != 0) {
    return fail(wrap("connect to Wayland display", errnoError(errno)));
  }
  return std::make_unique<wlConn>(std::move(sock));
}

wlConn::wlConn(uniqueFd sock) : sock_(std::move(sock)) { handlers_[wlp::display::id] = handleDisplay; }

// Ids count up from 2, since the display itself is object 1, and are not reused after
// removeHandler. A late event for a dropped object therefore cannot reach the handler of a newer
// one.
uint32_t wlConn::newObject(wlHandler h) {
  uint32_t id = nextID_++;
  if (h) handlers_[id] = std::move(h);
  return id;
}

void wlEncodeTo(std::vector<uint8_t>& b, uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args,
                std::vector<int>* fds) {
  const size_t start = b.size();
  // The header holds the total size, so its 8 bytes are reserved now and filled in last. One
  // uint32 argument gives size 12, which goes in the upper half of the second word above the
  // opcode. Descriptors add nothing to the size.
  b.resize(start + 8);
  for (const auto& a : args) {
    if (auto* u = std::get_if<uint32_t>(&a)) {
      put32(b, *u);
    } else if (auto* i = std::get_if<int32_t>(&a)) {
      put32(b, static_cast<uint32_t>(*i));
    } else if (auto* s = std::get_if<std::string_view>(&a)) {
      put32(b, static_cast<uint32_t>(s->size() + 1));
      b.insert(b.end(), s->begin(), s->end());
      // Closing zero and padding together, 1 to 4 bytes: 3 characters get 1, 4 characters get 4, 5
      // characters get 3.
      size_t zeros = ((s->size() + 4) & ~size_t{3}) - s->size();
      b.insert(b.end(), zeros, 0);
    } else {
      fds->push_back(std::get<wlFD>(a).fd);
    }
  }
  std::vector<uint8_t> header;
  put32(header, object);
  put32(header, static_cast<uint32_t>(b.size() - start) << 16 | opcode);
  std::copy(header.begin(), header.end(), b.begin() + static_cast<ptrdiff_t>(start));
}

std::vector<uint8_t> wlEncode(uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args,
                              std::vector<int>* fds) {
  std::vector<uint8_t> b;
  wlEncodeTo(b, object, opcode, args, fds);
  return b;
}

void wlConn::send(uint32_t object, uint16_t opcode, std::initializer_list<wlArg> args) {
  if (writeErr_) return;
  std::vector<int> fds;
  wlEncodeTo(out_, object, opcode, args, &fds);
  for (int fd : fds) {
    uniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dup) {
      // The request's bytes are already in out_, but once writeErr_ is set flush sends none of
      // them and clears the queue.
      writeErr_ = wrap("duplicate descriptor", errnoError(errno));
      return;
    }
    outFds_.push_back(std::move(dup));
  }
}

result<> wlConn::flush(cancelContext& ctx) {
  size_t sent = 0;
  while (!writeErr_ && sent < out_.size()) {
    iovec iov{out_.data() + sent, out_.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!outFds_.empty()) {
      const size_t len = sizeof(int) * outFds_.size();
      // CMSG_SPACE includes the trailing alignment the buffer needs; CMSG_LEN below states only
      // the header and the descriptors themselves.
      control.resize(CMSG_SPACE(len));
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(len);
      for (size_t i = 0; i < outFds_.size(); ++i) {
        const int fd = outFds_[i].get();
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
      }
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a fatal SIGPIPE.
    // MSG_DONTWAIT turns a full socket into EAGAIN, so the waiting happens in ctx, where it can be
    // cancelled.
    ssize_t n = ::sendmsg(sock_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // The descriptors travel with the first byte that is accepted.
      sent += static_cast<size_t>(n);
      outFds_.clear();
    } else if (errno == EAGAIN) {
      if (ctx.done() || ctx.wait(sock_.get(), POLLOUT) == 0) {
        // Only the accepted bytes go. The rest may begin in the middle of a request and must stay
        // queued, so that a later flush under another context continues the stream where it broke
        // off.
        out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(sent));
        return fail(ctx.err());
      }
    } else if (errno != EINTR) {
      writeErr_ = errnoError(errno);
    }
  }
  out_.clear();
  outFds_.clear();
  if (writeErr_) return fail(wrap("wayland connection lost", *writeErr_));
  return {};
}

// Gives nothing both for an incomplete event and for a bad header; dispatch tells them apart by
// readErr_.
std::optional<wlMessage> wlConn::cut() {
  const size_t avail = pending_.size() - start_;
  if (readErr_ || avail < 8) return std::nullopt;
  const uint8_t* p = pending_.data() + start_;
  const uint32_t word1 = get32(p + 4);
  const size_t size = word1 >> 16;
  // The size includes the header, so anything below 8 would put the end of the arguments before
  // their start.
  if (size < 8) {
    readErr_ = Error(strf("malformed message header %#x", word1));
    return std::nullopt;
  }
  if (avail < size) return std::nullopt;
  wlMessage m{get32(p), static_cast<uint16_t>(word1 & 0xFFFF), std::vector<uint8_t>(p + 8, p + size)};
  start_ += size;
  return m;
}

// Events already buffered are handed out before any I/O. Queued requests are flushed before
// waiting, or the compositor could not answer them.
result<> wlConn::dispatch(cancelContext& ctx) {
  if (writeErr_) return fail(wrap("wayland connection lost", *writeErr_));
  for (;;) {
    if (auto m = cut()) {
      auto it = handlers_.find(m->object);
      // An event for an object without a handler is dropped and still counts as the one
      // dispatched.
      if (it == handlers_.end()) return {};
      // The handler may replace itself; keep it alive while it runs.
      wlHandler h = it->second;
      return h(*m);
    }
    if (readErr_) return fail(wrap("wayland connection lost", *readErr_));
    if (auto r = flush(ctx); !r) return r;
    if (ctx.done() || ctx.wait(sock_.get(), POLLIN) == 0) return fail(ctx.err());
    if (start_ > 0) {
      // Moves the start of an incomplete event to the front: with 20 bytes pending and a 12-byte
      // event cut, 8 remain. Doing this just before a read spares a move per event.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(start_));
      start_ = 0;
    }
    const size_t old = pending_.size();
    pending_.resize(old + 4096);
    ssize_t n;
    do {
      n = ::read(sock_.get(), pending_.data() + old, 4096);
    } while (n < 0 && errno == EINTR);
    // Trims the buffer to what was read; on end of file or an error it returns to its old length.
    pending_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) readErr_ = Error("EOF");
    if (n < 0) readErr_ = errnoError(errno);
  }
}

// The compositor handles requests in order, so the sync callback's event comes after its answers
// to earlier requests. Events for other objects reach their handlers while this loop runs.
result<> wlConn::roundtrip(cancelContext& ctx) {
  bool done = false;
  uint32_t cb = newObject([&done](const wlMessage&) -> result<> {
    done = true;
    return {};
  });
  send(wlp::display::id, wlp::display::sync, {cb});
  while (!done) {
    if (auto r = dispatch(ctx); !r) {
      // The handler refers to this frame; it must not outlive it.
      removeHandler(cb);
      return r;
    }
  }
  removeHandler(cb);
  return {};
}

}  // namespace mossgrove::dock

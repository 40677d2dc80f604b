// Connecting to the X display without a wait that cancellation cannot reach.
#include "common/x11_connect.h"

#include <X11/Xauth.h>
#include <xcb/xcbext.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/fd.h"
#include "common/text.h"
#include "common/unix_socket.h"
#include "common/x11_setup.h"

namespace mossgrove {

std::string connErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection error (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen on the display";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "descriptor passing failed";
    default: return strf("connection error %d", code);
  }
}

namespace {

const char* displayName() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

Error connectError(Error e) { return wrap("connect to X display " + quote(displayName()), std::move(e)); }

// A connection that libxcb gave, or why it failed; the error names the display.
result<xcbConn> connected(xcbConn conn) {
  if (int code = xcb_connection_has_error(conn.get())) return fail(connectError(Error(connErrorText(code))));
  return conn;
}

bool parseNumber(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

uint16_t host16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A connected, non-blocking socket to the display, or none where libxcb
// should decide (it reports why, or takes another way).
uniqueFd openSocket(int number) {
  for (bool abstract : {true, false}) {
    uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    // The socket's own path, and the abstract name Linux servers also
    // listen on.
    const auto p = unixSocketAddress(strf("/tmp/.X11-unix/X%d", number), abstract);
    // A Unix socket connects at once or not at all; a full backlog (EAGAIN)
    // is left to libxcb too.
    if (p && ::connect(fd.get(), p->get(), p->len) == 0) return fd;
  }
  return {};
}

// The cookie for this display in the authority file, as libxcb would pick
// it; nullopt where it would pick one we do not compute.
struct authCookie {
  std::string name, data;
};
std::optional<authCookie> authFor(int number) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  const std::string num = std::to_string(number);
  static const char* const names[] = {"XDM-AUTHORIZATION-1", "MIT-MAGIC-COOKIE-1"};
  static const int lengths[] = {19, 18};
  constexpr unsigned short familyLocal = 256;
  Xauth* a = XauGetBestAuthByAddr(familyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                  static_cast<unsigned short>(num.size()), num.c_str(), 2,
                                  const_cast<char**>(names), lengths);
  if (!a) return authCookie{};
  authCookie c{std::string(a->name, a->name_length), std::string(a->data, a->data_length)};
  XauDisposeAuth(a);
  if (c.name != names[1]) return std::nullopt;
  return c;
}

// What the connecting thread hands over.
struct made {
  xcb_connection_t* conn;
  int screen;
};

// libxcb greets the server itself and waits for the answer: it is given one
// already read, on a socket pair, and then the server's socket in its place.
// While it writes its greeting it reads what is there as replies; records
// (a packet socket) keep that read to the answer's first 8 bytes, fewer than
// any reply, and the rest comes when it asks for the rest.
result<xcbConn> handOver(uniqueFd server, const std::vector<uint8_t>& reply) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return fail(errnoError(errno));
  uniqueFd ours(sv[0]);
  const int size = static_cast<int>(reply.size()) * 2 + 4096;
  (void)::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  constexpr size_t chunk = 4096;
  for (size_t at = 0; at < reply.size();) {
    const size_t n = at == 0 ? 8 : std::min(chunk, reply.size() - at);
    if (::send(ours.get(), reply.data() + at, n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      ::close(sv[1]);
      return fail(Error("the X server's set-up answer is too large"));
    }
    at += n;
  }
  xcbConn conn(xcb_connect_to_fd(sv[1], nullptr));
  if (int code = xcb_connection_has_error(conn.get())) return fail(Error(connErrorText(code)));
  if (::dup3(server.get(), xcb_get_file_descriptor(conn.get()), O_CLOEXEC) < 0) return fail(errnoError(errno));
  return conn;
}

}  // namespace

std::optional<localDisplay> parseLocalDisplay(std::string_view name) {
  if (name.starts_with("unix:")) name.remove_prefix(4);
  if (!name.starts_with(':')) return std::nullopt;
  name.remove_prefix(1);
  localDisplay d;
  const size_t dot = name.find('.');
  if (!parseNumber(name.substr(0, dot), d.number)) return std::nullopt;
  if (dot != std::string_view::npos && !parseNumber(name.substr(dot + 1), d.screen)) return std::nullopt;
  return d;
}

std::vector<uint8_t> setupRequest(std::string_view authName, std::string_view authData) {
  std::vector<uint8_t> r(12 + padTo4(authName.size()) + padTo4(authData.size()));
  r[0] = std::endian::native == std::endian::little ? 'l' : 'B';
  const uint16_t fields[] = {11, 0, static_cast<uint16_t>(authName.size()), static_cast<uint16_t>(authData.size())};
  std::memcpy(&r[2], fields, sizeof fields);
  std::memcpy(&r[12], authName.data(), authName.size());
  std::memcpy(&r[12 + padTo4(authName.size())], authData.data(), authData.size());
  return r;
}

size_t setupReplyLength(const uint8_t (&head)[8]) { return 8 + size_t{host16(head + 6)} * 4; }

std::string setupRefusal(const std::vector<uint8_t>& reply) {
  // A failure gives its reason's length; a request to authenticate further
  // gives a reason padded with zeros.
  size_t len = reply.size() - 8;
  if (reply[0] == 0) len = std::min<size_t>(reply[1], len);
  std::string reason(reinterpret_cast<const char*>(reply.data() + 8), len);
  reason.erase(std::find(reason.begin(), reason.end(), '\0'), reason.end());
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

result<xcbConn> connectX11(int* screenNumber) {
  return connected(xcbConn(xcb_connect(std::getenv("DISPLAY"), screenNumber)));
}

result<pendingX11> pendingX11::start() {
  pendingX11 p;
  const std::optional<localDisplay> local = parseLocalDisplay(displayName());
  std::optional<authCookie> auth;
  if (local) auth = authFor(local->number);
  if (auth) p.fd_ = openSocket(local->number);
  if (p.fd_) {
    // A greeting this small goes at once into a new socket's buffer.
    const std::vector<uint8_t> hello = setupRequest(auth->name, auth->data);
    if (::send(p.fd_.get(), hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      p.screen_ = local->screen;
      p.reply_.resize(8);
      return p;
    }
  }
  // libxcb's own connect, on a thread of its own: left behind if the wait
  // ends first (its send then fails and it disconnects).
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(wrap("socketpair", errnoError(errno)));
  uniqueFd in(sv[0]), out(sv[1]);
  try {
    std::thread([writer = std::move(out)] {
      made m{nullptr, 0};
      m.conn = xcb_connect(std::getenv("DISPLAY"), &m.screen);
      if (::send(writer.get(), &m, sizeof m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) xcb_disconnect(m.conn);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(wrap("connect to the X display", Error(e.what())));
  }
  p.fd_ = std::move(in);
  p.apart_ = true;
  return p;
}

std::optional<result<xcbConn>> pendingX11::advance() {
  if (apart_) {
    made m;
    const ssize_t n = ::recv(fd_.get(), &m, sizeof m, MSG_WAITALL | MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    if (n != static_cast<ssize_t>(sizeof m)) return fail(connectError(Error("the connecting thread ended")));
    screen_ = m.screen;
    return connected(xcbConn(m.conn));
  }
  while (got_ < reply_.size()) {
    const ssize_t n = ::read(fd_.get(), reply_.data() + got_, reply_.size() - got_);
    if (n == 0) return fail(connectError(Error("the X server closed the connection")));
    if (n < 0) {
      if (errno == EAGAIN) return std::nullopt;
      if (errno == EINTR) continue;
      return fail(connectError(errnoError(errno)));
    }
    got_ += static_cast<size_t>(n);
    if (got_ == 8) {
      uint8_t head[8];
      std::memcpy(head, reply_.data(), sizeof head);
      reply_.resize(setupReplyLength(head));
    }
  }
  if (reply_[0] != 1) {
    return fail(connectError(Error("the X server refused the connection: " + quote(setupRefusal(reply_)))));
  }
  auto conn = handOver(std::move(fd_), reply_);
  if (!conn) return fail(connectError(conn.error()));
  return std::move(*conn);
}

result<xcbConn> connectX11Within(cancelContext& ctx, int* screenNumber) {
  auto p = pendingX11::start();
  if (!p) return fail(p.error());
  while (!ctx.done()) {
    const pollfd e = p->pollEntry();
    if (ctx.wait(e.fd, e.events) == 0) continue;
    if (auto r = p->advance()) {
      *screenNumber = p->screen();
      return std::move(*r);
    }
  }
  return fail(ctx.err());
}

result<> settleX11(cancelContext& ctx, xcb_connection_t* conn) {
  const unsigned int sequence = xcb_get_input_focus(conn).sequence;
  xcb_flush(conn);
  const int fd = xcb_get_file_descriptor(conn);
  for (;;) {
    void* r = nullptr;
    xcb_generic_error_t* e = nullptr;
    if (xcb_poll_for_reply(conn, sequence, &r, &e)) {
      std::free(r);
      std::free(e);
      return {};
    }
    if (int code = xcb_connection_has_error(conn)) return fail(Error(connErrorText(code)));
    if (ctx.done()) return fail(ctx.err());
    ctx.wait(fd, POLLIN);
  }
}

}  // namespace mossgrove

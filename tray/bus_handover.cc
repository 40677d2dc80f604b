// Our own authentication with the bus, and the handover to sd-bus.
#include "tray/bus_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/clock.h"
#include "common/fd.h"
#include "common/text.h"

namespace mossgrove {

namespace {

using clock = std::chrono::steady_clock;

// Logs in to the bus on a socket of its own, then lets sd-bus log in against this code over a
// socket pair, and at the end puts the real socket under sd-bus's descriptor number.
// connectAuthenticated drives it: parseUnixAddress finds the socket, authenticate speaks the
// client's side, and answerAuthLine speaks the server's side with the guid the real bus gave. The
// helpers expect non-blocking sockets and share one deadline and one cancel descriptor, so the
// limit covers the whole exchange, not each step.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes of D-Bus addresses.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits within the string, else its % is copied as it stands: in
    // /a%20b%zz the first gives 2 * 16 + 0 = 32, a space, and %zz stays.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Success only means that poll reported something on fd, an error or hang-up included; the
// caller's next socket call finds out which. A timed-out or interrupted poll goes round again,
// where the deadline check decides. Cancel wins over readiness, and poll skips a cancelFd of -1.
result<> waitFor(int fd, short events, clock::time_point deadline, int cancelFd) {
  for (;;) {
    if (clock::now() >= deadline) return fail(Error("no answer in time", errorKind::failed, ETIMEDOUT));
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int r = ::poll(p, 2, pollTimeout(deadline));
    if (r > 0 && p[1].revents) return fail(canceledError());
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return fail(errnoError(errno));
  }
}

// Sends all of s on a non-blocking socket.
result<> sendAll(int fd, std::string_view s, clock::time_point deadline, int cancelFd) {
  while (!s.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      if (auto r = waitFor(fd, POLLOUT, deadline, cancelFd); !r) return r;
    } else if (errno != EINTR) {
      return fail(errnoError(errno));
    }
  }
  return {};
}

// One line of the bus's answer. The bus says nothing more until we do, so
// reading what there is never takes more than the line.
result<std::string> readLine(int fd, clock::time_point deadline, int cancelFd) {
  std::string line;
  char buf[256];
  while (!line.ends_with("\r\n")) {
    // Checked before each read of at most 256 bytes, so a line without an end stops at no more
    // than 1024 + 256 = 1280 bytes.
    if (line.size() > 1024) return failf("an over-long line");
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      line.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return fail(errnoError(ECONNRESET));
    } else if (errno == EAGAIN) {
      if (auto r = waitFor(fd, POLLIN, deadline, cancelFd); !r) return fail(r.error());
    } else if (errno != EINTR) {
      return fail(errnoError(errno));
    }
  }
  line.resize(line.size() - 2);
  return line;
}

// Connects and authenticates; the bus's guid.
result<std::string> authenticate(int fd, const unixAddress& where, clock::time_point deadline, int cancelFd) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where.sa), where.len) < 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return fail(errnoError(errno));
    if (auto r = waitFor(fd, POLLOUT, deadline, cancelFd); !r) return fail(r.error());
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err) return fail(errnoError(err));
  }
  // The protocol wants one NUL byte ahead of the first command, and the uid as the hex of its
  // decimal digits: 1000 goes out as 31303030.
  std::string hello(1, '\0');
  hello += "AUTH EXTERNAL ";
  for (char c : std::to_string(::geteuid())) hello += strf("%02x", c);
  hello += "\r\n";
  if (auto r = sendAll(fd, hello, deadline, cancelFd); !r) return fail(r.error());
  auto answer = readLine(fd, deadline, cancelFd);
  if (!answer) return fail(answer.error());
  // Only a bus that answers, and not with OK, refuses us.
  if (!answer->starts_with("OK ")) return fail(unsupported("it answered %s", quote(*answer).c_str()));
  if (auto r = sendAll(fd, "BEGIN\r\n", deadline, cancelFd); !r) return fail(r.error());
  return answer->substr(3);
}

}  // namespace

Error canceledError() { return Error("canceled", errorKind::failed, ECANCELED); }

// Tries the entries between semicolons in order, passing over other transports and unix entries
// without a path or abstract key. The first such key decides: if its value is empty or too long
// the result is an error, and later entries are not tried.
result<unixAddress> parseUnixAddress(std::string_view address) {
  while (!address.empty()) {
    const size_t end = address.find(';');
    std::string_view entry = address.substr(0, end);
    address = end == address.npos ? std::string_view() : address.substr(end + 1);
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const size_t comma = entry.find(',');
      const std::string_view kv = entry.substr(0, comma);
      entry = comma == entry.npos ? std::string_view() : entry.substr(comma + 1);
      const bool abstract = kv.starts_with("abstract=");
      if (!kv.starts_with("path=") && !abstract) continue;
      const std::string path = unescape(kv.substr(kv.find('=') + 1));
      unixAddress a;
      a.sa.sun_family = AF_UNIX;
      const size_t at = abstract ? 1 : 0;  // an abstract name starts with a NUL
      if (path.empty() || at + path.size() >= sizeof a.sa.sun_path) return failf("a bad socket path in the address");
      std::memcpy(a.sa.sun_path + at, path.data(), path.size());
      // The length counts a path's closing NUL but adds none to an abstract name, where each
      // counted byte is part of the name. With sun_path at offset 2, the path /tmp/b gives 2 + 6 +
      // 1 = 9, and so does the abstract name, for its leading NUL.
      a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
      return a;
    }
  }
  return failf("no unix socket in the address");
}

std::string answerAuthLine(std::string_view line, const std::string& guid, bool& begun) {
  if (line.starts_with(std::string_view("\0", 1))) line.remove_prefix(1);
  if (line == "BEGIN") {
    begun = true;
    return "";
  }
  if (line == "AUTH EXTERNAL") return "DATA\r\n";  // asks for the identity, which the socket tells
  // Any identity is accepted, since the peer is our own sd-bus; the guid is the real bus's, so
  // sd-bus records the server it ends up talking to.
  if (line.starts_with("AUTH EXTERNAL ") || line == "DATA" || line.starts_with("DATA ")) return "OK " + guid + "\r\n";
  return "ERROR\r\n";
}

result<busPtr> connectAuthenticated(std::string_view address, clock::time_point deadline, int cancelFd) {
  auto where = parseUnixAddress(address);
  if (!where) return fail(where.error());
  // Non-blocking, so that a slow bus shows as EAGAIN and the wait happens in waitFor, under the
  // deadline and the cancel descriptor.
  uniqueFd real(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!real) return fail(errnoError(errno));
  auto guid = authenticate(real.get(), *where, deadline, cancelFd);
  if (!guid && guid.error().isUnsupported()) {
    return fail(unsupported("the bus refuses this program's authentication too (%s)", guid.error().message().c_str()));
  }
  if (!guid) return fail(wrap("authenticating again", guid.error()));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) < 0) return fail(errnoError(errno));
  uniqueFd ours(pair[1]);
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  busPtr bus(raw);
  if (r >= 0) r = sd_bus_set_fd(bus.get(), pair[0], pair[0]);  // the bus owns it from here
  // Reached when sd_bus_new or sd_bus_set_fd failed: the bus did not take the descriptor, so
  // nothing else would close it.
  if (r < 0) ::close(pair[0]);
  // Descriptors would need a negotiation the bus did not have with us.
  if (r >= 0) r = sd_bus_negotiate_fds(bus.get(), 0);
  // As a bus client sd-bus sends Hello by itself; the loop below ends only once such bytes follow
  // BEGIN.
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) return fail(busError(r));

  // Play the bus for sd-bus until it has authenticated and written what it
  // sends first (Hello): then those bytes go on to the bus, and its
  // descriptor becomes the bus connection.
  std::string in;
  bool begun = false;
  for (;;) {
    const int processed = sd_bus_process(bus.get(), nullptr);
    if (processed < 0) return fail(busError(processed));
    char buf[4096];
    ssize_t n;
    bool got = false;
    while ((n = ::read(ours.get(), buf, sizeof buf)) > 0) {
      in.append(buf, static_cast<size_t>(n));
      got = true;
    }
    // Splitting into lines stops at BEGIN: what follows is binary messages, in which the bytes of
    // a line end may occur by chance.
    while (!begun) {
      const size_t eol = in.find("\r\n");
      if (eol == in.npos) break;
      const std::string answer = answerAuthLine(std::string_view(in).substr(0, eol), *guid, begun);
      in.erase(0, eol + 2);
      if (!answer.empty() && !writeAll(ours.get(), answer)) return fail(errnoError(errno));
    }
    // sd-bus had nothing left to do before the read above emptied the pair, so in holds all it has
    // written and nothing is lost in the swap.
    if (begun && !in.empty() && processed == 0) break;
    if (processed == 0 && !got) {  // both sides wait: for what the other writes
      pollfd p[3] = {{ours.get(), POLLIN, 0}, {sd_bus_get_fd(bus.get()), POLLIN, 0}, {cancelFd, POLLIN, 0}};
      if (clock::now() >= deadline || ::poll(p, 3, pollTimeout(deadline)) == 0) {
        return fail(Error("sd-bus did not finish authenticating", errorKind::failed, ETIMEDOUT));
      }
      if (p[2].revents) return fail(canceledError());
    }
  }
  // The saved bytes go out before the swap, so Hello stays ahead of whatever sd-bus writes to the
  // real socket later.
  if (auto s = sendAll(real.get(), in, deadline, cancelFd); !s) return fail(s.error());
  // sd-bus keeps its descriptor number, which now means the real connection; its end of the pair
  // closes with this. real closes only its own copy on return, and the non-blocking mode carries
  // over because both copies share it.
  if (::dup3(real.get(), sd_bus_get_fd(bus.get()), O_CLOEXEC) < 0) return fail(errnoError(errno));
  return bus;
}

}  // namespace mossgrove

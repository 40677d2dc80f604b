// Whether a process talks to the X server: its sockets' peers, as the
// kernel's socket diagnostics name them, or else its memory map.
#include "tray/x11/x_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "common/fd.h"

namespace mossgrove {

namespace {

// More datagrams than any desktop's sockets fill: the dump stays bounded
// whatever comes.
constexpr int maxDatagrams = 100000;

// Copies the bytes out because a position in a byte buffer need not be aligned for T. Nothing is
// checked here: the caller must know that sizeof(T) bytes remain at that position.
template <class T>
T readAt(std::span<const uint8_t> b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Netlink messages and attributes start on 4-byte boundaries, while their lengths leave the
// padding out: 5 becomes 8, and 8 stays 8.
constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One socket's message: the fixed part, then its attributes.
result<unixSocketInfo> parseSocket(std::span<const uint8_t> m) {
  if (m.size() < sizeof(unix_diag_msg)) return failf("a socket's diagnostics are cut short");
  unixSocketInfo s;
  s.inode = readAt<unix_diag_msg>(m, 0).udiag_ino;
  // Fewer bytes at the end than an attribute header holds are taken as padding and end the loop
  // without an error.
  for (size_t at = align4(sizeof(unix_diag_msg)); at + sizeof(nlattr) <= m.size();) {
    const auto a = readAt<nlattr>(m, at);
    // The lower bound also keeps the loop moving, as a length of 0 would leave it at the same
    // attribute for good. The upper bound keeps subspan inside the message.
    if (a.nla_len < sizeof(nlattr) || a.nla_len > m.size() - at) return failf("a socket's attribute is cut short");
    const auto value = m.subspan(at + sizeof(nlattr), a.nla_len - sizeof(nlattr));
    if (a.nla_type == UNIX_DIAG_NAME && !value.empty()) {
      std::string name(value.begin(), value.end());
      // An abstract socket's name starts with a zero byte, which becomes '@', the way
      // /proc/net/unix prints it. A path name is cut at its terminating zero, so that it compares
      // as plain text.
      if (name[0] == '\0') {
        name[0] = '@';
      } else {
        name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
      }
      s.name = std::move(name);
    } else if (a.nla_type == UNIX_DIAG_PEER) {
      if (value.size() < sizeof(uint32_t)) return failf("a socket's peer is cut short");
      s.peer = readAt<uint32_t>(value, 0);
    }
    at += align4(a.nla_len);
  }
  return s;
}

}  // namespace

// Gives true once the dump's end has been seen and false when another datagram must be read.
// Sockets are appended to out as they are parsed, so those before a bad message stay there when it
// fails.
result<bool> parseUnixDiag(std::span<const uint8_t> datagram, std::vector<unixSocketInfo>& out) {
  for (size_t at = 0; at < datagram.size();) {
    if (datagram.size() - at < sizeof(nlmsghdr)) return failf("a diagnostics message is cut short");
    const auto h = readAt<nlmsghdr>(datagram, at);
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > datagram.size() - at) {
      return failf("a diagnostics message is cut short");
    }
    const auto body = datagram.subspan(at + sizeof(nlmsghdr), h.nlmsg_len - sizeof(nlmsghdr));
    if (h.nlmsg_type == NLMSG_DONE) return true;
    if (h.nlmsg_type == NLMSG_ERROR) {
      // A negative errno; anything else is not the kernel's.
      const int64_t e = body.size() >= sizeof(int) ? -static_cast<int64_t>(readAt<int>(body, 0)) : 0;
      // A payload of -13 gives e = 13 and is reported as that errno. The value is widened to 64
      // bits before the sign is turned, since the smallest int has no positive counterpart. Zero,
      // a positive payload or a short body ends up as EPROTO.
      return fail(wrap("the kernel's socket diagnostics", errnoError(e > 0 && e < 4096 ? static_cast<int>(e) : EPROTO)));
    }
    if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      auto s = parseSocket(body);
      if (!s) return fail(s.error());
      out.push_back(std::move(*s));
    }
    at += align4(h.nlmsg_len);
  }
  return false;
}

bool isXSocketName(std::string_view name, int display) {
  if (name.starts_with('@')) name.remove_prefix(1);
  constexpr std::string_view dir = "/tmp/.X11-unix/X";
  if (!name.starts_with(dir)) return false;
  name.remove_prefix(dir.size());
  int n = -1;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // The whole rest of the name must be the number, so "/tmp/.X11-unix/X10" is not taken for
  // display 1, nor is a name with something after the digits.
  return ec == std::errc() && end == name.data() + name.size() && n == display;
}

std::vector<uint32_t> socketInodes(std::span<const std::string> links) {
  std::vector<uint32_t> out;
  for (std::string_view l : links) {
    if (!l.starts_with("socket:[") || !l.ends_with(']')) continue;
    // "socket:[12345]" has 14 characters: 8 go before the number and 1 after it, which leaves 5.
    // The two tests above guarantee at least 9, so the subtraction cannot wrap.
    l = l.substr(8, l.size() - 9);
    uint32_t ino = 0;
    auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), ino);
    if (ec == std::errc() && end == l.data() + l.size()) out.push_back(ino);
  }
  return out;
}

// nullopt means the question could not be settled, because the process's descriptors or the
// kernel's diagnostics could not be read. talksToX then falls back to the memory map, whereas
// false is taken as the answer.
std::optional<bool> connectedToX(pid_t pid, int display) {
  const std::string dir = strf("/proc/%d/fd", static_cast<int>(pid));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> links;
  while (dirent* e = ::readdir(d)) {
    // Long enough for any "socket:[...]" link. readlinkat cuts longer targets short without an
    // error, which does no harm, as those are not sockets. "." and ".." are not links, so they
    // fail and are skipped.
    char target[64];
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
    if (n > 0) links.emplace_back(target, static_cast<size_t>(n));
  }
  ::closedir(d);
  const std::vector<uint32_t> ours = socketInodes(links);
  if (ours.empty()) return false;

  uniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return std::nullopt;
  struct {
    nlmsghdr h;
    unix_diag_req r;
  } ask{};
  ask.h.nlmsg_len = sizeof ask;
  ask.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.h.nlmsg_seq = 1;
  ask.r.sdiag_family = AF_UNIX;
  // Every bit set asks for sockets in all states; the line below requests just the two attributes
  // parseSocket reads.
  ask.r.udiag_states = ~0u;
  ask.r.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  if (::send(nl.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return std::nullopt;
  // The kernel writes each datagram of the dump as it is read: no peer
  // that could keep us waiting.
  std::vector<unixSocketInfo> all;
  std::vector<uint8_t> buf(32 * 1024);
  for (int i = 0; i < maxDatagrams; ++i) {
    const ssize_t n = ::recv(nl.get(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    auto done = parseUnixDiag(std::span(buf.data(), static_cast<size_t>(n)), all);
    if (!done) return std::nullopt;
    if (*done) break;
  }
  std::unordered_map<uint32_t, const unixSocketInfo*> byInode;
  // The map points into all, so nothing may be added to that vector from here on.
  for (const auto& s : all) byInode[s.inode] = &s;
  // The client's own end usually has no name; the server's end carries the listening socket's. So
  // the search goes from our inode to its peer and then to the peer's name: ours 501 has peer 900,
  // and 900 is named "@/tmp/.X11-unix/X0", which matches display 0.
  for (uint32_t ino : ours) {
    auto s = byInode.find(ino);
    if (s == byInode.end() || !s->second->peer) continue;
    auto peer = byInode.find(s->second->peer);
    if (peer != byInode.end() && isXSocketName(peer->second->name, display)) return true;
  }
  return false;
}

bool mapsXcb(std::string_view maps) {
  constexpr std::string_view name = "/libxcb.so";
  for (size_t at = maps.find(name); at != maps.npos; at = maps.find(name, at + 1)) {
    // The slash in the search text ties the match to the start of a file name. end may equal the
    // text's size, so that is tested before maps[end] is read.
    const size_t end = at + name.size();
    // libxcb.so.1 itself, not libxcb-shm.so or a name that only starts so.
    if (end == maps.size() || maps[end] == '.' || maps[end] == '\n') return true;
  }
  return false;
}

// Doubt counts as yes: a map that cannot be opened, fails midway or grows past the limit gives
// true. Only a map read to its end without the library gives false.
bool mayBeXClient(pid_t pid) {
  uniqueFd fd(::open(strf("/proc/%d/maps", static_cast<int>(pid)).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return true;
  // A large game maps a few thousand regions: a megabyte or two of text.
  constexpr size_t limit = 64u << 20;
  std::string maps;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || maps.size() > limit) return true;
    // The search waits for the whole text, since a library's name may be split between two reads.
    if (n == 0) return mapsXcb(maps);
    maps.append(buf, static_cast<size_t>(n));
  }
}

bool talksToX(pid_t pid, std::optional<int> display) {
  const std::optional<bool> connected = display ? connectedToX(pid, *display) : std::nullopt;
  // Tests whether there is an answer, not what it is: a definite false is returned as it stands,
  // and the memory map is read only without a display number or a result.
  return connected ? *connected : mayBeXClient(pid);
}

}  // namespace mossgrove

// Hostile clients of the tray on the session bus, for tests/e2e_tray_bus_hogs.sh.
//   bus_hog noread SERVICE N   sends N GetLayout calls as fast as the bus takes them and never reads a
//                              reply; prints "sent N", then holds the connection until its input ends
//   bus_hog huge SERVICE MIB   one valid GetGroupProperties call whose array of ids is MIB MiB; prints
//                              "reply BYTES", "error NAME" or "no answer" (10 s)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tray/bus/wire.h"

using namespace mossgrove;

namespace {

// Writes all of bytes to the non-blocking socket, waiting as it fills.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1], service = argv[2];
  const long n = std::atol(argv[3]);
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto w = busWire::connect(addr ? addr : "", std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (!w) {
    std::fprintf(stderr, "bus_hog: %s\n", w.error().message().c_str());
    return 1;
  }
  const int fd = (*w)->pollEntry().fd;
  if (mode == "noread") {
    for (long i = 0; i < n; ++i) {
      busMessage m = busMessage::call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
      busWriter a = m.write("iias");
      a.i32(0);
      a.i32(-1);
      a.closeArray(a.openArray(4));
      if (!writeAll(fd, busEncode(m, static_cast<uint32_t>(1000 + i)))) return 1;
    }
    std::printf("sent %ld\n", n);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "huge") {
    busMessage m = busMessage::call(service, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties");
    busWriter a = m.write("aias");
    const size_t ids = a.openArray(4);
    for (long i = 0; i < n * (1 << 20) / 4; ++i) a.i32(3);  // the same item over and over
    a.closeArray(ids);
    a.closeArray(a.openArray(4));
    // Written and read here: a connection of ours would queue no message this long.
    constexpr uint32_t serial = 7;
    if (!writeAll(fd, busEncode(m, serial))) return 1;
    std::vector<uint8_t> in;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 100);
      uint8_t buf[65536];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got == 0) break;
      if (got > 0) in.insert(in.end(), buf, buf + got);
      while (in.size() >= 16) {
        auto size = busMessageSize(std::span<const uint8_t>(in).first<16>());
        if (!size || in.size() < *size) break;
        auto d = busDecode(std::span<const uint8_t>(in).first(*size));
        in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(*size));
        if (!d || d->replySerial != serial) continue;
        if (d->kind == busKind::error) {
          std::printf("error %s\n", d->errorName.c_str());
        } else {
          std::printf("reply %zu\n", *size);
        }
        return 0;
      }
    }
    std::printf("no answer\n");
    return 0;
  }
  return 2;
}

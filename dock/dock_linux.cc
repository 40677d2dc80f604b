// Backend choice, and the X monitor name asked within a limit.
#include "dock/dock_linux.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "dock/wayland_linux.h"
#include "dock/x11_linux.h"

namespace mossgrove::dock {

std::string monitorNameWithin(cancelContext& ctx, const rect& r, std::chrono::milliseconds limit) {
  if (!envSet("DISPLAY")) return "";
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "";
  uniqueFd in(sv[0]), out(sv[1]);
  // libxcb blocks where no cancellation reaches, so the lookup runs apart and
  // is left behind when it takes too long; its send then fails harmlessly.
  try {
    // The thread may outlive this call, so it owns its end of the socket and a copy of r. Closing
    // that end when it finishes is what tells the reader the name is complete.
    std::thread([writer = std::move(out), r] {
      const std::string name = x11MonitorName(r);
      (void)!::send(writer.get(), name.data(), name.size(), MSG_NOSIGNAL);
    }).detach();
  } catch (const std::system_error&) {
    return "";
  }
  // One absolute deadline covers all the reads, so a name arriving in pieces gets no extra time.
  const auto until = ctx.now() + limit;
  std::string name;
  while (!ctx.done()) {
    if (ctx.wait(in.get(), POLLIN, until) == 0) break;
    char buf[256];
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    // Only the end of the stream yields a name; a timeout or cancellation drops any part already
    // read.
    if (n == 0) return name;
    if (n < 0 && errno != EINTR) break;
    if (n > 0) name.append(buf, static_cast<size_t>(n));
  }
  return "";
}

result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report) {
  if (envSet("WAYLAND_DISPLAY")) {
    // Xwayland names its monitors after the outputs: the name picks the output
    // and lets the zone follow that output's own size.
    const std::string name = monitorNameWithin(ctx, cfg.monitor, std::chrono::milliseconds(300));
    return reserveWayland(ctx, cfg, name, report);
  }
  if (envSet("DISPLAY")) return reserveX11(ctx, cfg, report);
  return fail(unsupported("neither WAYLAND_DISPLAY nor DISPLAY is set"));
}

}  // namespace mossgrove::dock

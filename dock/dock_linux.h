// Picking a backend for the band, and the X monitor name asked within a limit.
#pragma once

#include <chrono>
#include <string>

#include "dock/backend.h"

namespace mossgrove::dock {

// Runs the Wayland backend when WAYLAND_DISPLAY is set, else the X11 one when
// DISPLAY is set.
result<> reserve(cancelContext& ctx, const config& cfg, const reportFn& report);

// The X monitor name for r (see x11MonitorName), asked on a thread of its own
// so that an X server that accepts and never answers cannot hold the run:
// empty once limit has passed or ctx is done first.
std::string monitorNameWithin(cancelContext& ctx, const rect& r, std::chrono::milliseconds limit);

}  // namespace mossgrove::dock

// Bringing the game's window forward on X11, as pagers and taskbars do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/cancel.h"
#include "common/error.h"

namespace mossgrove {

// The X server time in a startup notification ID ("..._TIME12345"), which
// is what X11 desktops give as an activation token.
std::optional<uint32_t> tokenTime(std::string_view token);

// Of the windows the window manager lists, bottom to top, the top-most one
// whose process (its _NET_WM_PID, nullopt when it has none) is pid.
std::optional<uint32_t> topWindowOf(std::span<const uint32_t> windows, std::span<const std::optional<uint32_t>> pids,
                                    pid_t pid);

// Connects to DISPLAY and asks the window manager to activate the top-most
// window of process pid among those it manages (_NET_CLIENT_LIST_STACKING,
// or _NET_CLIENT_LIST), with a pager's source indication: window managers
// then show it, unminimised, in front, with the focus. time is the click's
// X server time; without one the server's clock is read. Gives the window,
// or nullopt when the process has none listed. Every wait ends with ctx.
result<std::optional<uint32_t>> raiseWindowOf(pid_t pid, std::optional<uint32_t> time, cancelContext& ctx);

}  // namespace mossgrove

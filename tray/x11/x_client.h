// Whether a process talks to the X server: its sockets' peers, as the
// kernel's socket diagnostics name them, or else its memory map.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace mossgrove {

// One Unix socket of the kernel's diagnostics: its inode, the name it is
// bound to (a path; "@..." for an abstract one; "" for none; an accepted
// connection has its listener's) and its peer's inode (0 for none).
struct unixSocketInfo {
  uint32_t inode = 0;
  std::string name;
  uint32_t peer = 0;
};

// Reads one datagram of a Unix socket dump (NETLINK_SOCK_DIAG), adding its
// sockets to out. Gives true once the dump's end is in it; an error for a
// malformed datagram or one that carries the kernel's refusal.
result<bool> parseUnixDiag(std::span<const uint8_t> datagram, std::vector<unixSocketInfo>& out);

// Whether name is the socket of local X display number display: its path
// in /tmp/.X11-unix or the abstract name of the same text.
bool isXSocketName(std::string_view name, int display);

// The sockets among a process's descriptors (the inodes of the
// "socket:[N]" links in /proc/PID/fd), from the link texts.
std::vector<uint32_t> socketInodes(std::span<const std::string> links);

// Whether process pid holds a connection to local X display number display;
// nullopt where that cannot be told (its descriptors hidden from us, no
// socket diagnostics in this kernel or sandbox).
std::optional<bool> connectedToX(pid_t pid, int display);

// Whether a process's memory map (the text of /proc/PID/maps) holds libxcb,
// which every X client maps: a process without it has no window on an X
// server.
bool mapsXcb(std::string_view maps);
// The same for process pid; true where its map cannot be read.
bool mayBeXClient(pid_t pid);

// Whether process pid may have a window on the X server: connected to it
// where that can be told (display: the local display's number, nullopt for
// another kind), else libxcb in its memory map.
bool talksToX(pid_t pid, std::optional<int> display);

}  // namespace mossgrove

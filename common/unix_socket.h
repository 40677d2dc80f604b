// Addresses of Unix sockets, by path or in the abstract namespace.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "common/error.h"

namespace mossgrove {

struct unixAddress {
  sockaddr_un sa{};
  socklen_t len = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&sa); }
};

// The address of the socket at path, or of the abstract name (which starts
// with a NUL on the wire) when abstract is set; an error for an empty name
// or one too long for sockaddr_un.
result<unixAddress> unixSocketAddress(std::string_view path, bool abstract);

}  // namespace mossgrove

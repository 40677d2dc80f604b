// Addresses of Unix sockets.
#include "common/unix_socket.h"

#include <cstddef>
#include <cstring>

namespace mossgrove {

result<unixAddress> unixSocketAddress(std::string_view path, bool abstract) {
  unixAddress a;
  a.sa.sun_family = AF_UNIX;
  const size_t at = abstract ? 1 : 0;
  if (path.empty() || at + path.size() >= sizeof a.sa.sun_path) return failf("a bad socket path");
  std::memcpy(a.sa.sun_path + at, path.data(), path.size());
  // A path ends with its NUL; an abstract name is exactly its bytes.
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
  return a;
}

}  // namespace mossgrove

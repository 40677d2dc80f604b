// The Wayland client against a hostile compositor: the input is cut into
// chunks sent over a socketpair, some carrying descriptors, then the stream
// ends. The reservation must end because the stream ended, never hang or
// crash, and leave no descriptor open.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cstring>

#include "dock/wayland_linux.h"
#include "fuzz/fuzz_check.h"

using namespace mossgrove;
using namespace mossgrove::dock;

namespace {

size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Sends one chunk, with a fresh memory file attached when asked.
void sendChunk(int fd, const uint8_t* p, size_t n, bool withFd) {
  iovec iov{const_cast<uint8_t*>(p), n};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  char control[CMSG_SPACE(sizeof(int))];
  int file = -1;
  if (withFd && (file = memfd_create("fuzz", MFD_CLOEXEC)) >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &file, sizeof file);
  }
  (void)!sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (file >= 0) close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t before = openDescriptors();
  int sv[2];
  FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
  // Chunks: a length byte (its top bit asks for a descriptor), then the bytes.
  for (size_t i = 0; i < size;) {
    const size_t n = std::min<size_t>(data[i] & 0x7F, size - i - 1);
    sendChunk(sv[0], data + i + 1, n, data[i] & 0x80);
    i += 1 + n;
  }
  shutdown(sv[0], SHUT_WR);
  {
    wlConn conn{uniqueFd(sv[1])};
    // Only a safety net: the end of the stream must come first.
    deadlineContext ctx(std::chrono::seconds(10));
    const config cfg{edge::bottom, 40, {0, 0, 1920, 1080}, 0};
    auto r = reserveOn(conn, ctx, cfg, "HEADLESS-1", [](const rect&) {});
    FUZZ_REQUIRE(!r);
    FUZZ_REQUIRE(!ctx.done());
  }
  close(sv[0]);
  FUZZ_REQUIRE(openDescriptors() == before);
  return 0;
}

// The tray's bus side against a hostile bus: the input is what the bus sends
// after authentication, cut into chunks at each write. With the item, the
// menu and the notifier published, every message is answered or dropped;
// a malformed stream or its end ends the connection; nothing crashes.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "tray/icon.h"
#include "tray/bus/menu_object.h"
#include "tray/model.h"
#include "tray/bus/notifier.h"
#include "tray/bus/status_item.h"

using namespace mossgrove;

namespace {

void drain(int fd) {
  char buf[65536];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  FUZZ_REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0);
  uniqueFd bus(sv[1]);
  auto wire = busWire::adopt(uniqueFd(sv[0]));
  std::vector<trayEvent> events;
  static const pixmap icon = builtinPixmap();
  model m;
  m.title = "Keepers";
  auto item = statusItem::publish(*wire, "org.kde.StatusNotifierItem", "Keepers", icon, "tip", events);
  auto menu = menuObject::publish(*wire, m.view(), events);
  auto notes = notifier::open(*wire, "Keepers", toNotifyImage(icon), events);
  FUZZ_REQUIRE(item && menu && notes);
  (*notes)->notify("Relic", "found");
  bool ended = false;
  while (size > 0 && !ended) {
    const ssize_t n = ::write(bus.get(), data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    }
    ended = !wire->dispatch();
    drain(bus.get());
  }
  bus.reset();
  if (!ended) FUZZ_REQUIRE(!wire->dispatch());
  return 0;
}

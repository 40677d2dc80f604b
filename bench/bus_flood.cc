// A host's flood of menu queries at a running tray: N GetLayout calls, at
// most 64 in flight, timed from the caller's side.
// Usage: bus_flood SERVICE [calls]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tray/bus/wire.h"

using namespace mossgrove;

// Alternates between topping up the window of outstanding calls and dispatching replies, whose
// callbacks advance the counters that end the loop. A failed connection, failed dispatch or any
// error reply makes the exit status 1.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long calls = argc > 2 ? std::atol(argv[2]) : 20000;
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto w = busWire::connect(addr ? addr : "", std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (!w) {
    std::fprintf(stderr, "bus_flood: %s\n", w.error().message().c_str());
    return 1;
  }
  long sent = 0, answered = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  while (answered < calls) {
    // If 10 of 64 outstanding calls are answered, the next pass sends 10 more.
    while (sent < calls && sent - answered < 64) {
      busMessage m = busMessage::call(argv[1], "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
      busWriter a = m.write("iias");
      // Parent 0 is the menu's root, depth -1 its whole tree, and the empty array names no
      // particular properties.
      a.i32(0);
      a.i32(-1);
      a.closeArray(a.openArray(4));
      (*w)->call(std::move(m), [&](const busMessage& r) {
        ++answered;
        // An error reply still counts as answered, or the loop would never finish.
        failed += r.kind == busKind::error;
      });
      ++sent;
    }
    pollfd p = (*w)->pollEntry();
    ::poll(&p, 1, 1000);
    if (!(*w)->dispatch()) return 1;
  }
  // Calls overlap, so this gives throughput, not latency: 20000 calls in 500 ms print as 25.0 us
  // each.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld calls in %.1f ms (%.1f us a call), %ld failed\n", calls, ms, ms * 1000 / static_cast<double>(calls),
              failed);
  return failed ? 1 : 0;
}

// The X server's set-up answer, every length in it checked before use.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace mossgrove {

// n rounded up to the X protocol's 4-byte units.
inline size_t padTo4(size_t n) { return (n + 3) & ~size_t{3}; }

// Whether the set-up answer's size bytes hold what its counts say: the
// vendor, the pixmap formats, each screen with its depths and their
// visuals. libxcb walks them trusting the server; a server that lies
// would have it read past the answer.
result<> checkSetup(const uint8_t* data, size_t size);

// The connection's screen number `number`, once the whole answer (as libxcb
// keeps it: the 8-byte head and 4 * length bytes more) has been checked.
result<const xcb_screen_t*> setupScreen(const xcb_setup_t* setup, int number);

}  // namespace mossgrove

// sd-bus loaded at run time from systemd's or elogind's library.
#pragma once

#include "common/error.h"

namespace mossgrove {

// Loads the library once; an unsupported error (exit 3) names what is
// missing. Every sd-bus call must come after it has succeeded.
result<> loadSdBus();

}  // namespace mossgrove

// Decoding a PNG into the item's pixmap form; used when the program is built.
#pragma once

#include <span>

#include "tray/icon.h"

namespace mossgrove {

result<pixmap> decodePixmap(std::span<const uint8_t> png);

}  // namespace mossgrove

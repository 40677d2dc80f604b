// The built-in icon and its two forms: the item's ARGB32 pixmap and the notifications' image-data.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.h"

namespace mossgrove {

// ARGB32 in network byte order, rows top to bottom, not premultiplied.
struct pixmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> argb;
};

// The "image-data" hint: RGBA rows, not premultiplied.
struct notifyImage {
  int32_t width = 0, height = 0, rowStride = 0;
  bool hasAlpha = true;
  int32_t bitsPerSample = 8, channels = 4;
  std::vector<uint8_t> data;
};

// The icon compiled into the program, decoded when it was built (from
// tray/icon.png): no image library is loaded at run time.
pixmap builtinPixmap();

notifyImage toNotifyImage(const pixmap& p);

}  // namespace mossgrove

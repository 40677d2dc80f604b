// The built-in icon's forms: the notifications' image-data from the item's pixmap.
#include "tray/icon.h"

namespace mossgrove {

notifyImage toNotifyImage(const pixmap& p) {
  notifyImage n;
  n.width = p.width;
  n.height = p.height;
  n.rowStride = p.width * 4;
  n.data.reserve(p.argb.size());
  for (size_t i = 0; i + 3 < p.argb.size(); i += 4) {
    n.data.insert(n.data.end(), {p.argb[i + 1], p.argb[i + 2], p.argb[i + 3], p.argb[i]});
  }
  return n;
}

}  // namespace mossgrove

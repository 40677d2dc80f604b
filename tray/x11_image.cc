// Drawing 32-bit pixels into an X window, in the server's byte order.
#include "tray/x11_image.h"

#include <algorithm>
#include <bit>

namespace mossgrove {

// Converts its own copy of the pixels to the server's byte order, then sends them in horizontal
// bands; px must hold at least width * height words.
void putPixels(xcb_connection_t* c, xcb_window_t window, uint8_t depth, int16_t x, int16_t y, int width, int height,
               std::vector<uint32_t> px) {
  if (width <= 0 || height <= 0) return;
  const bool serverBig = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  if (serverBig != (std::endian::native == std::endian::big)) {
    for (uint32_t& v : px) v = std::byteswap(v);
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  // At width 100 a band is 65536 / 400 = 163 rows; above width 16384 the division gives 0, and the
  // loop would never advance without the max.
  const int rows = std::max(1, 65536 / (width * 4));
  for (int row = 0; row < height; row += rows) {
    const int n = std::min(rows, height - row);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(n), x,
                  static_cast<int16_t>(y + row), 0, depth, static_cast<uint32_t>(n * width * 4),
                  reinterpret_cast<const uint8_t*>(&px[static_cast<size_t>(row * width)]));
  }
  // Requests run in order, so the puts queued above still find their context.
  xcb_free_gc(c, gc);
  xcb_flush(c);
}

}  // namespace mossgrove

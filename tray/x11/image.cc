// Drawing 32-bit pixels into an X window, in its pixel format and the
// server's byte order.
#include "tray/x11/image.h"

#include <algorithm>
#include <bit>

namespace mossgrove {

namespace {

// An 8-bit channel in the bits of mask: scaled to their count, shifted in.
uint32_t place(uint32_t channel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask), bits = std::popcount(mask);
  // Widening repeats the top bits at the bottom so that full intensity stays full: 0x80 in 10 bits
  // is 0x200 | 0x2 = 0x202. Narrowing drops the low bits, so 0xFF in 5 bits is 0x1F.
  const uint32_t v = bits >= 8 ? (channel << (bits - 8)) | (channel >> (16 - bits)) : channel >> (8 - bits);
  return (v << shift) & mask;
}

}  // namespace

// The depth is known only from the list the visual sits in, hence the nested walk. When no visual
// matches, *depth is left as it was.
const xcb_visualtype_t* visualOf(const xcb_screen_t* screen, xcb_visualid_t id, uint8_t* depth) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) {
        *depth = d.data->depth;
        return v.data;
      }
    }
  }
  return nullptr;
}

std::optional<pixelFormat> formatOf(const xcb_setup_t* setup, const xcb_visualtype_t* visual, uint8_t depth) {
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return std::nullopt;
  pixelFormat f;
  f.depth = depth;
  f.red = visual->red_mask, f.green = visual->green_mask, f.blue = visual->blue_mask;
  f.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth != depth) continue;
    f.bitsPerPixel = it.data->bits_per_pixel;
    f.scanlinePad = it.data->scanline_pad;
  }
  // A depth the server did not list leaves bitsPerPixel at 0, so this check turns it away too.
  if (f.bitsPerPixel != 16 && f.bitsPerPixel != 32) return std::nullopt;
  if (f.scanlinePad != 8 && f.scanlinePad != 16 && f.scanlinePad != 32) return std::nullopt;
  return f;
}

std::vector<uint8_t> encodePixels(const pixelFormat& f, int width, int height, const std::vector<uint32_t>& px) {
  const size_t bytes = f.bitsPerPixel / 8, pad = f.scanlinePad / 8;
  // Rounds the row up to a whole number of pad units: five 2-byte pixels with a 32-bit pad give
  // (10 + 3) / 4 * 4 = 12 bytes.
  const size_t row = (static_cast<size_t>(width) * bytes + pad - 1) / pad * pad;
  std::vector<uint8_t> out(row * static_cast<size_t>(height));
  // With 8-bit colour masks at depth 32 this is 0xFF000000. At other depths it is 0, and place
  // then drops the alpha.
  const uint32_t alpha = f.depth == 32 ? ~(f.red | f.green | f.blue) : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t v = px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      const uint32_t p = place(v >> 16 & 0xFF, f.red) | place(v >> 8 & 0xFF, f.green) | place(v & 0xFF, f.blue) |
                         place(v >> 24, alpha);
      uint8_t* at = &out[static_cast<size_t>(y) * row + static_cast<size_t>(x) * bytes];
      for (size_t i = 0; i < bytes; ++i) {
        // Bytes are picked by shifting, so the result follows the server's order whatever the
        // host's own is.
        const size_t shift = 8 * (f.msbFirst ? bytes - 1 - i : i);
        at[i] = static_cast<uint8_t>(p >> shift);
      }
    }
  }
  return out;
}

void putPixels(xcb_connection_t* c, xcb_window_t window, const pixelFormat& f, int16_t x, int16_t y, int width,
               int height, const std::vector<uint32_t>& px) {
  // An empty image must stop here, as the row size below is found by dividing by height.
  if (width <= 0 || height <= 0) return;
  const std::vector<uint8_t> image = encodePixels(f, width, height, px);
  const size_t row = image.size() / static_cast<size_t>(height);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  // A row of 400 bytes gives 163 rows to a request. A row longer than 65536 bytes would give 0 and
  // the loop would not advance, so at least one row is sent.
  const int rows = std::max(1, static_cast<int>(65536 / row));
  for (int r = 0; r < height; r += rows) {
    const int n = std::min(rows, height - r);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(n), x,
                  static_cast<int16_t>(y + r), 0, f.depth, static_cast<uint32_t>(static_cast<size_t>(n) * row),
                  &image[static_cast<size_t>(r) * row]);
  }
  xcb_free_gc(c, gc);
  xcb_flush(c);
}

}  // namespace mossgrove

// Decoding a PNG into the item's pixmap form; used when the program is built.
#include "tools/png_decode.h"

#include <png.h>

namespace mossgrove {

result<pixmap> decodePixmap(std::span<const uint8_t> png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(Error("png: " + msg));
  }
  // Set between the two reads: libpng converts any PNG to this 8-bit layout, and PNG_IMAGE_SIZE
  // below depends on it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
  // Stride 0 means rows without padding, which the flat loop below relies on.
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return fail(Error("png: " + msg));
  }
  pixmap p{static_cast<int32_t>(img.width), static_cast<int32_t>(img.height), {}};
  p.argb.reserve(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Alpha moves to the front: R, G, B, A of 10, 20, 30, 255 becomes 255, 10, 20, 30.
    p.argb.insert(p.argb.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  return p;
}

}  // namespace mossgrove

// Drawing 32-bit pixels into an X window, in the server's byte order.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace mossgrove {

// Puts width x height pixels (words 0xAARRGGBB, rows top to bottom) at x, y
// of a window of that depth (24 or 32, both 32 bits a pixel), in requests
// that stay well within the core request size; then flushes.
void putPixels(xcb_connection_t* c, xcb_window_t window, uint8_t depth, int16_t x, int16_t y, int width, int height,
               std::vector<uint32_t> px);

}  // namespace mossgrove

// Drawing 32-bit pixels into an X window: in the window's pixel format
// (TrueColor of 16, 24, 30 or 32 bits), in the server's byte order.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace mossgrove {

// How a window's pixels are laid out: where each channel's bits go, and
// how many bits a pixel and a row's end take in a ZPixmap image.
struct pixelFormat {
  uint8_t depth = 0;
  uint8_t bitsPerPixel = 0;  // 16 or 32 (24 is drawn as 32 by every server we know)
  uint8_t scanlinePad = 32;
  uint32_t red = 0, green = 0, blue = 0;  // the visual's masks; alpha takes what a 32-bit depth leaves
  bool msbFirst = false;                  // the server's byte order
};

// The visual with that id on the screen, and its depth.
const xcb_visualtype_t* visualOf(const xcb_screen_t* screen, xcb_visualid_t id, uint8_t* depth);

// The format of a window of that visual and depth, or nothing when it is
// not one drawn here (not TrueColor, or an unusual pixel size).
std::optional<pixelFormat> formatOf(const xcb_setup_t* setup, const xcb_visualtype_t* visual, uint8_t depth);

// The image bytes for width x height pixels (words 0xAARRGGBB, rows top to
// bottom) in that format, rows padded as it says.
std::vector<uint8_t> encodePixels(const pixelFormat& f, int width, int height, const std::vector<uint32_t>& px);

// Puts the pixels at x, y of a window of that format, in requests that stay
// well within the core request size; then flushes.
void putPixels(xcb_connection_t* c, xcb_window_t window, const pixelFormat& f, int16_t x, int16_t y, int width,
               int height, const std::vector<uint32_t>& px);

}  // namespace mossgrove

// The X server's set-up answer, every length in it checked before use.
#include "common/x11_setup.h"

namespace mossgrove {

result<> checkSetup(const uint8_t* data, size_t size) {
  const auto malformed = [](const char* what) {
    return fail(Error(strf("the X server's set-up answer is malformed: %s", what)));
  };
  // This check comes first because the fields read below lie in the fixed part.
  if (size < sizeof(xcb_setup_t)) return malformed("shorter than its fixed part");
  const auto* setup = reinterpret_cast<const xcb_setup_t*>(data);
  // length counts 4-byte units after the 8-byte head, so a length of 1000 claims 4008 bytes.
  if (8 + size_t{setup->length} * 4 > size) return malformed("longer than what came");
  size = 8 + size_t{setup->length} * 4;  // what follows is no part of it
  // The vendor is padded to 4 bytes: a vendor_len of 5 takes up 8, and the pixmap formats start
  // after that.
  size_t off = sizeof(xcb_setup_t) + padTo4(setup->vendor_len);
  off += size_t{setup->pixmap_formats_len} * sizeof(xcb_format_t);
  if (off > size) return malformed("the vendor or the pixmap formats run past its end");
  if (setup->roots_len == 0) return malformed("no screen");
  for (unsigned s = 0; s < setup->roots_len; ++s) {
    // Room for the header is checked before its counts are read, so a false roots_len stops at the
    // first screen that does not fit.
    if (off + sizeof(xcb_screen_t) > size) return malformed("a screen runs past its end");
    const auto* screen = reinterpret_cast<const xcb_screen_t*>(data + off);
    off += sizeof(xcb_screen_t);
    for (unsigned d = 0; d < screen->allowed_depths_len; ++d) {
      if (off + sizeof(xcb_depth_t) > size) return malformed("a depth runs past its end");
      const auto* depth = reinterpret_cast<const xcb_depth_t*>(data + off);
      // This only moves the offset; the visuals are never read, so checking it afterwards is
      // enough.
      off += sizeof(xcb_depth_t) + size_t{depth->visuals_len} * sizeof(xcb_visualtype_t);
      if (off > size) return malformed("a depth's visuals run past its end");
    }
  }
  return {};
}

result<const xcb_screen_t*> setupScreen(const xcb_setup_t* setup, int number) {
  const auto* data = reinterpret_cast<const uint8_t*>(setup);
  if (auto r = checkSetup(data, 8 + size_t{setup->length} * 4); !r) return fail(r.error());
  auto it = xcb_setup_roots_iterator(setup);
  // A negative number skips this loop with it still on the first screen, so the test below must
  // look at number as well as at rem.
  for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
  if (number < 0 || !it.rem) return fail(Error(strf("the X server has no screen %d", number)));
  return it.data;
}

}  // namespace mossgrove

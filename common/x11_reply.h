// What an X reply holds, bounded by the bytes the server sent: a count in a
// reply (a property's length, a name's, the monitors') never reaches past
// them, whatever a hostile server claims.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mossgrove {

template <class T>
struct freeDeleter {
  void operator()(T* p) const { std::free(p); }
};
// A reply libxcb handed over, freed as libxcb wants.
template <class T>
using xcbReply = std::unique_ptr<T, freeDeleter<T>>;

// The bytes after a reply's fixed 32, as many as its length field says.
std::span<const uint8_t> replyData(const void* reply);

// A property's value as text (any format), and as 32-bit items of the
// given type (none for another type or format, which a window manager may
// set however it likes).
std::string_view propertyText(const xcb_get_property_reply_t* r);
std::vector<uint32_t> property32(const xcb_get_property_reply_t* r, xcb_atom_t type);

// Where, in 32-bit items, the last max items of a property start when the
// reply holds only the first part of it (bytes_after > 0); nullopt when it
// holds all.
std::optional<uint32_t> tailOffset(const xcb_get_property_reply_t* r, uint32_t max);

std::string_view atomName(const xcb_get_atom_name_reply_t* r);

struct x11Monitor {
  xcb_atom_t name;
  int16_t x, y;
  uint16_t width, height;
};
// The monitors of a RandR GetMonitors reply, as far as they fit in it.
std::vector<x11Monitor> monitorList(const xcb_randr_get_monitors_reply_t* r);

}  // namespace mossgrove

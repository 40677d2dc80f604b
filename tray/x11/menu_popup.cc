// The menu the tray draws itself for an X11 system tray icon.
#include "tray/x11/menu_popup.h"

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "common/x11_reply.h"
#include "tray/x11/font.h"
#include "tray/x11/image.h"

namespace mossgrove {

namespace {

// Lays out, paints and runs a popup menu over plain xcb. The free functions work in unscaled
// layout pixels and need no connection: layOut gives the row positions that entryAt and paintPopup
// both read, so hits and drawing agree. menuPopup multiplies by scale_ for the window and divides
// event coordinates by it. Requests go out in the constructor, open and askMonitors, and poll
// collects their replies later, so poll must be called regularly besides handle. A window_ of 0
// means closed, and handle then takes no events.
constexpr int rowHeight = font::height + 8, separatorHeight = 7, padX = 12, border = 1;
constexpr int maxChars = 60;  // longer labels are cut
constexpr uint32_t background = 0xF4F4F2, frame = 0x7F7F7F, ink = 0x1E1E1E, greyed = 0x9A9A9A,
                   highlight = 0x3465A4, highlightText = 0xFFFFFF, rule = 0xCACACA;
constexpr uint32_t keyUp = 0xFF52, keyDown = 0xFF54, keyReturn = 0xFF0D, keyEnter = 0xFF8D, keyEscape = 0xFF1B,
                   keySpace = 0x20;

bool choosable(const menuItem& m) { return m.enabled && !m.separator; }

// The label as drawn: in English where the font lacks its script, a check
// mark's state before it (the font has no check mark).
std::string shownLabel(const menuItem& m) {
  // The fallback is taken whole or not at all. With no fallback the label stays, and its uncovered
  // characters are drawn as the replacement glyph.
  const std::string& label = m.fallback.empty() || font::covers(m.label) ? m.label : m.fallback;
  if (!m.checked) return label;
  return (*m.checked ? "[x] " : "[ ] ") + label;
}

// The label's text as drawn: "_x" marks a mnemonic and "__" is an
// underscore, as on the bus.
std::string drawnText(const menuItem& m) {
  const std::string given = shownLabel(m);
  std::string text;
  for (size_t j = 0; j < given.size(); ++j) {
    // Skips the underscore and takes the next byte as it is, so "_Quit" gives "Quit" and "a__b"
    // gives "a_b". A lone underscore at the end is kept.
    if (given[j] == '_' && j + 1 < given.size()) ++j;
    text += given[j];
  }
  return text;
}

}  // namespace

popupLayout layOut(const std::vector<menuItem>& items) {
  popupLayout l;
  // The narrowest menu is 8 cells wide, which makes 8 * 6 + 24 + 2 = 74 pixels.
  size_t longest = 8;
  int y = border + 2;
  for (const auto& m : items) {
    l.rowTop.push_back(y);
    y += m.separator ? separatorHeight : rowHeight;
    longest = std::max(longest, std::min<size_t>(static_cast<size_t>(font::cells(drawnText(m))), maxChars));
  }
  // The extra bottom lets readers use rowTop[i + 1] for the last entry too. An entry, a separator
  // and an entry have tops 3, 24 and 31, the bottom is 52 and the height 55.
  l.rowTop.push_back(y);
  l.height = y + 2 + border;
  l.width = static_cast<int>(longest) * font::width + 2 * padX + 2 * border;
  return l;
}

// The layout must have been made from these same items, as rowTop is indexed by entry. The border,
// the gaps above and below the rows, separators and disabled entries all give nothing.
std::optional<size_t> entryAt(const popupLayout& l, const std::vector<menuItem>& items, int x, int y) {
  if (x < border || x >= l.width - border) return std::nullopt;
  for (size_t i = 0; i < items.size(); ++i) {
    if (y >= l.rowTop[i] && y < l.rowTop[i + 1]) return choosable(items[i]) ? std::optional(i) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<size_t> nextEntry(const std::vector<menuItem>& items, std::optional<size_t> from, int step) {
  const size_t n = items.size();
  if (n == 0) return std::nullopt;
  // With nothing lit, the start is one step before the wanted end: going down from n - 1 reaches
  // entry 0 first, going up from 0 reaches the last.
  size_t at = from ? *from : (step > 0 ? n - 1 : 0);
  for (size_t tried = 0; tried < n; ++tried) {
    // Stepping back is done by adding n - 1, which keeps the unsigned index from going below zero.
    // After n tries the walk is back at its start, so a sole choosable entry is found again.
    at = (at + n + static_cast<size_t>(step > 0 ? 1 : n - 1)) % n;
    if (choosable(items[at])) return at;
  }
  return std::nullopt;
}

std::vector<uint32_t> paintPopup(const popupLayout& l, const std::vector<menuItem>& items,
                                 std::optional<size_t> highlighted) {
  const auto w = static_cast<size_t>(l.width);
  std::vector<uint32_t> px(w * static_cast<size_t>(l.height), background);
  // Fills the half-open rectangle from x0, y0 up to but not including x1, y1, clipped to the popup
  // so that no write leaves px.
  const auto fill = [&](int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = std::max(0, y0); y < std::min(l.height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(l.width, x1); ++x) px[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = c;
    }
  };
  fill(0, 0, l.width, border, frame);
  fill(0, l.height - border, l.width, l.height, frame);
  fill(0, 0, border, l.height, frame);
  fill(l.width - border, 0, l.width, l.height, frame);
  for (size_t i = 0; i < items.size(); ++i) {
    const menuItem& m = items[i];
    const int top = l.rowTop[i];
    if (m.separator) {
      fill(border + 4, top + separatorHeight / 2, l.width - border - 4, top + separatorHeight / 2 + 1, rule);
      continue;
    }
    const bool lit = highlighted == i && choosable(m);
    if (lit) fill(border, top, l.width - border, top + rowHeight, highlight);
    const std::string label = drawnText(m);
    // The text is centred in its row, (21 - 13) / 2 = 4 pixels down. The right limit cuts labels
    // longer than the maxChars cells the layout allows for.
    font::drawText(px.data(), l.width, l.height, border + padX, top + (rowHeight - font::height) / 2,
                   l.width - border - padX, label, lit ? highlightText : m.enabled ? ink : greyed);
  }
  return px;
}

int resourceScale(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  for (size_t at = 0; at < resources.size();) {
    // A last line without a newline ends at the end of the text, since find's npos is clamped to
    // the size.
    const size_t end = std::min(resources.find('\n', at), resources.size());
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    // The first line with the key settles the answer, even if no number follows it and the result
    // is 0.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    int dpi = 0;
    for (char c : line) {
      // Reading stops at the first non-digit, so "120.5" counts as 120. The bound on dpi keeps a
      // long run of digits from overflowing the int.
      if (c < '0' || c > '9' || dpi > 10000) break;
      dpi = dpi * 10 + (c - '0');
    }
    // 96 is 1; a step is taken from three quarters of the way on (168 is 2).
    return dpi > 0 ? std::clamp((dpi + 24) / 96, 1, 4) : 0;
  }
  return 0;
}

std::vector<uint32_t> scaledUp(const std::vector<uint32_t>& px, int width, int height, int factor) {
  if (factor <= 1) return px;
  const auto w = static_cast<size_t>(width), f = static_cast<size_t>(factor);
  std::vector<uint32_t> out(px.size() * f * f);
  for (size_t y = 0; y < static_cast<size_t>(height) * f; ++y) {
    for (size_t x = 0; x < w * f; ++x) out[y * w * f + x] = px[(y / f) * w + x / f];
  }
  return out;
}

std::pair<int, int> placePopup(int x, int y, int w, int h, const std::vector<area>& monitors, const area& screen) {
  area in = screen;
  for (const area& m : monitors) {
    if (m.holds(x, y)) {
      in = m;
      break;
    }
  }
  // On a monitor 1920 wide at 0, a 200 wide popup opened at 1800 would end at 2000, so it flips to
  // 1600.
  if (x + w > in.x + in.w) x -= w;
  if (y + h > in.y + in.h) y -= h;
  // Flipping can overshoot the near edge, so the result is clamped as well. The inner max keeps
  // the bounds in order when the popup is larger than the monitor, which pins it to the left or
  // top edge.
  x = std::clamp(x, in.x, std::max(in.x, in.x + in.w - w));
  y = std::clamp(y, in.y, std::max(in.y, in.y + in.h - h));
  return {x, y};
}

menuPopup::menuPopup(xcb_connection_t* conn, const xcb_screen_t* screen, const pixelFormat& format)
    : conn_(conn), screen_(screen), format_(format) {
  // libxcb's own look-up of the extension goes out first; once our question
  // is answered, its answer is in too and asking it does not wait.
  xcb_prefetch_extension_data(conn_, &xcb_randr_id);
  randrCookie_ = xcb_query_extension(conn_, 5, "RANDR").sequence;
  // The length is counted in 4-byte units, so up to 65536 bytes of the property come back.
  resourcesCookie_ =
      xcb_get_property(conn_, 0, screen_->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536 / 4).sequence;
}

// Called by open and, once the extension query is answered, by poll. Without RandR monitors_ stays
// empty and placePopup falls back to the whole screen.
void menuPopup::askMonitors() {
  if (randrCookie_ || monitorsCookie_) return;  // a question is out
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(conn_, &xcb_randr_id);
  if (!r || !r->present) return;
  monitorsCookie_ = xcb_randr_get_monitors(conn_, screen_->root, 1).sequence;
  xcb_flush(conn_);
}

void menuPopup::open(const std::vector<menuItem>& items, int x, int y, int slot) {
  close();
  items_ = items;
  layout_ = layOut(items_);
  // The division drops the remainder: a slot of 48 gives 2, and one below 22 gives 0, which the
  // clamp raises to 1.
  scale_ = resourceScale_ ? resourceScale_ : std::clamp(slot / 22, 1, 4);
  lit_.reset();
  pressedInside_ = closing_ = false;
  // Inside the pointer's monitor, as RandR last described the layout; the
  // layout is asked again for the next opening (monitors come and go).
  std::tie(x, y) = placePopup(x, y, layout_.width * scale_, layout_.height * scale_, monitors_,
                              area{0, 0, screen_->width_in_pixels, screen_->height_in_pixels});
  askMonitors();
  window_ = xcb_generate_id(conn_);
  // X reads these values in the order of the mask bits, lowest first: back pixel,
  // override-redirect, save-under, event mask. A new attribute has to go in at its bit's place.
  const uint32_t values[] = {background, 1, 1,
                             XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(layout_.width * scale_),
                    static_cast<uint16_t>(layout_.height * scale_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK, values);
  // WM_CLASS is two null-terminated strings, instance then class. sizeof counts the inner null and
  // the closing one, where strlen would stop at the first.
  const char wmClass[] = "mossgrove-tray-menu\0mossgrove-tray";
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                      wmClass);
  xcb_map_window(conn_, window_);
  // Every click and key goes to the popup while it is open; a click outside
  // closes it. The answers are not waited for: without the grab it still
  // works from its own window.
  xcb_discard_reply(conn_, xcb_grab_pointer(conn_, 0, window_,
                                            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                XCB_EVENT_MASK_POINTER_MOTION,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                            XCB_CURRENT_TIME)
                               .sequence);
  xcb_discard_reply(conn_, xcb_grab_keyboard(conn_, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC)
                               .sequence);
  // The keyboard map is asked for once and kept for later openings. Until it arrives, key presses
  // find no keysym and do nothing.
  if (keysyms_.empty() && !mapCookie_) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    mapCookie_ = xcb_get_keyboard_mapping(conn_, setup->min_keycode,
                                          static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1))
                     .sequence;
  }
  xcb_flush(conn_);
}

// Calling this when already closed does nothing, which open, choose and the destructor rely on.
// items_ and lit_ are left as they are until the next open.
void menuPopup::close() {
  if (window_ == 0) return;
  xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
  xcb_destroy_window(conn_, window_);
  xcb_flush(conn_);
  window_ = 0;
}

void menuPopup::setItems(const std::vector<menuItem>& items) {
  if (window_ == 0 || items == items_) return;
  items_ = items;
  const popupLayout l = layOut(items_);
  if (l.width != layout_.width || l.height != layout_.height) {
    layout_ = l;
    const uint32_t size[] = {static_cast<uint32_t>(l.width * scale_), static_cast<uint32_t>(l.height * scale_)};
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  }
  // The highlight is an index, so it is dropped when the new list is shorter or has an entry there
  // that cannot be chosen.
  if (lit_ && (*lit_ >= items_.size() || !choosable(items_[*lit_]))) lit_.reset();
  draw();
}

void menuPopup::draw() {
  if (window_ == 0) return;
  putPixels(conn_, window_, format_, 0, 0, layout_.width * scale_, layout_.height * scale_,
            scaledUp(paintPopup(layout_, items_, lit_), layout_.width, layout_.height, scale_));
}

// The event is queued before closing. With nothing lit, as when Enter is pressed right after
// opening, the menu just closes.
void menuPopup::choose(std::vector<trayEvent>& out) {
  if (lit_ && *lit_ < items_.size() && choosable(items_[*lit_])) out.push_back(menuClicked{items_[*lit_].id});
  close();
}

namespace {

// xcb allocates replies with malloc, so they are released with free and not delete.
struct freeReply {
  void operator()(void* p) const { std::free(p); }
};

// Once the reply to the cookie has come: it (null for an error, which is
// let go of), the cookie spent. Nothing while it has not come.
template <class T>
std::optional<std::unique_ptr<T, freeReply>> arrived(xcb_connection_t* c, std::optional<unsigned>& cookie) {
  void* reply = nullptr;
  xcb_generic_error_t* err = nullptr;
  if (!cookie || !xcb_poll_for_reply(c, *cookie, &reply, &err)) return std::nullopt;
  cookie.reset();
  std::free(err);
  return std::unique_ptr<T, freeReply>(static_cast<T*>(reply));
}

}  // namespace

void menuPopup::poll() {
  // An error counts as arrived here too. arrived has already cleared randrCookie_, without which
  // askMonitors would return at once.
  if (arrived<xcb_query_extension_reply_t>(conn_, randrCookie_)) askMonitors();
  // The first test says that an answer came, the second that it was not an error. An error leaves
  // the earlier value standing, here and in the two blocks below.
  if (auto r = arrived<xcb_get_property_reply_t>(conn_, resourcesCookie_); r && *r) {
    resourceScale_ = resourceScale(propertyText(r->get()));
  }
  if (auto r = arrived<xcb_randr_get_monitors_reply_t>(conn_, monitorsCookie_); r && *r) {
    monitors_.clear();
    for (const x11Monitor& m : monitorList(r->get())) monitors_.push_back({m.x, m.y, m.width, m.height});
  }
  if (auto r = arrived<xcb_get_keyboard_mapping_reply_t>(conn_, mapCookie_); r && *r) {
    minKeycode_ = xcb_get_setup(conn_)->min_keycode;
    perCode_ = (*r)->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r->get());
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r->get()));
  }
}

bool menuPopup::handle(xcb_generic_event_t* ev, std::vector<trayEvent>& out) {
  if (window_ == 0) return false;
  // The mask strips the top bit, which marks events sent by another client with SendEvent.
  switch (ev->response_type & 0x7F) {
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      if (e->window != window_) return false;
      // Exposed rectangles come in a series, and count tells how many are still to follow. The
      // whole popup is redrawn once, at the last.
      if (e->count == 0) draw();
      return true;
    }
    case XCB_MOTION_NOTIFY: {
      auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
      if (m->event != window_) return false;
      // Pixels become layout units here: at scale 2, x = 51 is 25. A position just left of or
      // above the window truncates to 0, which still hits no entry.
      auto at = entryAt(layout_, items_, m->event_x / scale_, m->event_y / scale_);
      if (at != lit_) {
        lit_ = at;
        draw();
      }
      return true;
    }
    case XCB_BUTTON_PRESS: {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
      if (b->event != window_) return false;
      // The pointer grab also reports presses elsewhere on the screen, relative to this window, so
      // they can be negative or past its size.
      if (b->event_x < 0 || b->event_y < 0 || b->event_x >= layout_.width * scale_ ||
          b->event_y >= layout_.height * scale_) {
        closing_ = true;
      } else {
        pressedInside_ = true;
      }
      return true;
    }
    case XCB_BUTTON_RELEASE: {
      auto* b = reinterpret_cast<xcb_button_release_event_t*>(ev);
      if (b->event != window_) return false;
      // A click outside closes the menu once its release, too, is ours: let
      // go at the press, the release would reach the window below (jwm
      // then takes the next click for its own).
      if (closing_) {
        close();
        return true;
      }
      // The release of the click that opened the menu chooses nothing.
      if (!pressedInside_) return true;
      // The entry under the release counts, not the one under the press. Releasing on a separator
      // or a disabled entry leaves the menu open.
      lit_ = entryAt(layout_, items_, b->event_x / scale_, b->event_y / scale_);
      if (lit_) choose(out);
      return true;
    }
    case XCB_KEY_PRESS: {
      auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
      if (k->event != window_) return false;
      // The map holds perCode_ keysyms for each keycode, and the first, unshifted one is used.
      // With a lowest keycode of 8 and 7 keysyms each, keycode 10 starts at index 14. A keycode
      // below the lowest would wrap around, so the next line tests for that before using the
      // index.
      const size_t at = static_cast<size_t>(k->detail - minKeycode_) * static_cast<size_t>(perCode_);
      const uint32_t sym = k->detail >= minKeycode_ && at < keysyms_.size() ? keysyms_[at] : 0;
      if (sym == keyEscape) {
        close();
      } else if (sym == keyUp || sym == keyDown) {
        lit_ = nextEntry(items_, lit_, sym == keyDown ? 1 : -1);
        draw();
      } else if (sym == keyReturn || sym == keyEnter || sym == keySpace) {
        choose(out);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace mossgrove

// The menu the tray draws itself for an X11 system tray icon: the same
// entries as the bus menu, in an override-redirect popup with the pointer
// and keyboard grabbed while it is open.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tray/model.h"
#include "tray/tray.h"
#include "tray/x11/image.h"

namespace mossgrove {

// Where each entry lies in the popup, and its size.
struct popupLayout {
  int width = 0, height = 0;
  std::vector<int> rowTop;  // one per entry, and the bottom after the last
};
popupLayout layOut(const std::vector<menuItem>& items);

// The entry at y (popup coordinates) that can be chosen, if any.
std::optional<size_t> entryAt(const popupLayout& l, const std::vector<menuItem>& items, int x, int y);

// The next entry that can be chosen from from (wrapping), going by step
// (+1 or -1); nullopt when none can.
std::optional<size_t> nextEntry(const std::vector<menuItem>& items, std::optional<size_t> from, int step);

// A rectangle on the root window.
struct area {
  int x = 0, y = 0, w = 0, h = 0;
  bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Where a popup of w x h opened at the pointer x, y goes: beside it, flipped
// left or up near an edge, inside the monitor under the pointer (the first
// of monitors that holds it), or inside screen when none does.
std::pair<int, int> placePopup(int x, int y, int w, int h, const std::vector<area>& monitors, const area& screen);

// The desktop's scale in whole steps from its X resources (RESOURCE_MANAGER:
// "Xft.dpi: 192" is 2), or 0 when they do not say.
int resourceScale(std::string_view resources);

// The pixels grown by a whole factor, each pixel a square of them.
std::vector<uint32_t> scaledUp(const std::vector<uint32_t>& px, int width, int height, int factor);

// The popup's pixels (0x00RRGGBB), row by row, with highlighted lit.
std::vector<uint32_t> paintPopup(const popupLayout& l, const std::vector<menuItem>& items,
                                 std::optional<size_t> highlighted);

class menuPopup {
 public:
  // format: the root window's pixel format, which the popup is drawn in.
  // The monitors' layout is asked for now and at each opening, answered in
  // poll: nothing waits for the server.
  menuPopup(xcb_connection_t* conn, const xcb_screen_t* screen, const pixelFormat& format);
  ~menuPopup() { close(); }
  menuPopup(const menuPopup&) = delete;
  menuPopup& operator=(const menuPopup&) = delete;

  // Opens next to the root position x, y, inside the pointer's monitor,
  // grown by the desktop's scale (its Xft.dpi, else the icon's slot over
  // 22 pixels).
  void open(const std::vector<menuItem>& items, int x, int y, int slot = 22);
  void close();
  bool isOpen() const { return window_ != 0; }
  // New entries or states while open (the game stops answering, say).
  void setItems(const std::vector<menuItem>& items);
  // Handles an event; true when it was the popup's. A chosen entry is a
  // menuClicked in out.
  bool handle(xcb_generic_event_t* ev, std::vector<trayEvent>& out);
  // Reads the keyboard map and the monitors once they have arrived.
  void poll();

 private:
  void draw();
  void choose(std::vector<trayEvent>& out);
  void askMonitors();
  xcb_connection_t* conn_;
  const xcb_screen_t* screen_;
  pixelFormat format_;
  std::vector<menuItem> items_;
  popupLayout layout_;
  xcb_window_t window_ = 0;
  std::optional<size_t> lit_;
  bool pressedInside_ = false, closing_ = false;
  std::optional<unsigned> mapCookie_;
  int minKeycode_ = 0, perCode_ = 0;
  std::vector<uint32_t> keysyms_;
  std::vector<area> monitors_;                      // the last layout RandR gave
  int scale_ = 1, resourceScale_ = 0;
  std::optional<unsigned> resourcesCookie_;
  std::optional<unsigned> randrCookie_, monitorsCookie_;  // QueryExtension, then GetMonitors
};

}  // namespace mossgrove

// The X11 backend: the strut dock window, the X monitor name and overlay marking.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "dock/dock_linux.h"

namespace mossgrove::dock {

struct xcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using xcbConn = std::unique_ptr<xcb_connection_t, xcbDisconnect>;

// The state of one dock window, or of one overlay marking (then only conn,
// atoms and window are filled).
struct x11Dock {
  xcb_connection_t* conn = nullptr;
  const xcb_screen_t* screen = nullptr;
  int screenNumber = 0;
  std::map<std::string, xcb_atom_t> atoms;
  config cfg;
  xcb_window_t window = 0;

  // Interns atoms, checks strut support, creates, decorates and maps the window.
  result<> create();
  result<> createWindow(bool compositing);
  // Where the window goes: the whole band when transparent, else its outer row.
  rect windowRect(bool transparent) const;
  result<> setStruts(int64_t screenWidth, int64_t screenHeight);
  // The monitor must lie within the X screen.
  result<> checkMonitor(int64_t screenWidth, int64_t screenHeight) const;
  // ChangeProperty in Replace mode on window, confirmed with the server.
  result<> setProperty(const std::string& name, xcb_atom_t type, uint8_t format, const std::vector<uint8_t>& data);
};

// The twelve _NET_WM_STRUT_PARTIAL values, in EWMH order.
std::array<uint32_t, 12> struts(const rect& monitor, edge e, int64_t thickness, int64_t screenHeight);
std::vector<uint8_t> cardinalBytes(std::span<const uint32_t> values);

// Sends every InternAtom before reading the first reply.
result<std::map<std::string, xcb_atom_t>> internAtoms(xcb_connection_t* conn, const std::vector<std::string>& names);

// Connects to the display DISPLAY names; the error names the display.
result<xcbConn> connectX11(int* screenNumber);

result<> reserveX11(cancelContext& ctx, const config& cfg, const reportFn& report);

// The name of the RANDR monitor overlapping r most; empty when there is no
// display, no RANDR, no overlap or any error.
std::string x11MonitorName(const rect& r);

// Marks an existing window as an overlay: dock type, no frame extents, no
// compositor shadow.
result<> markOverlay(uint32_t window);

}  // namespace mossgrove::dock

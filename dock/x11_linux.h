// The X11 backend: the strut dock window, the X monitor name and overlay marking.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dock/backend.h"
#include "common/x11_connect.h"

namespace mossgrove::dock {

// The atoms we intern, indexed by name; a misspelt one does not compile.
enum class atom : size_t {
#define xmacro(name) name,
#include "dock/x11_atoms.def"
#undef xmacro
  count
};

class atomTable {
 public:
  xcb_atom_t operator[](atom a) const { return ids_[static_cast<size_t>(a)]; }
  static const char* name(atom a);
  // Sends every InternAtom before reading the first reply; with a context,
  // the wait for the replies ends when it does.
  static result<atomTable> intern(xcb_connection_t* conn, cancelContext* ctx = nullptr);

 private:
  std::array<xcb_atom_t, static_cast<size_t>(atom::count)> ids_{};
};

// Interns names in one batch, as the table does; for names known at run time.
result<std::vector<xcb_atom_t>> internNames(xcb_connection_t* conn, const std::vector<std::string>& names,
                                            cancelContext* ctx = nullptr);

class requestBatch;

// One dock window on its own connection. The window is destroyed when the
// record goes away, whichever way the run ends.
class x11Dock {
 public:
  // Connects; every wait ends when ctx does.
  static result<std::unique_ptr<x11Dock>> connect(cancelContext& ctx, const config& cfg);
  x11Dock(const x11Dock&) = delete;
  x11Dock& operator=(const x11Dock&) = delete;
  ~x11Dock();

  // Checks strut support, then creates, decorates and maps the window.
  result<> setUp(cancelContext& ctx);
  // Holds the band until ctx is done, following root resizes and the
  // compositing manager (arriving, leaving, replaced): the window takes the
  // form that suits it.
  result<> hold(cancelContext& ctx);
  // Destroys the window, if there is one, and confirms it with the server
  // within a second.
  result<> release();

 private:
  x11Dock(xcbConn conn, const xcb_screen_t* screen, int screenNumber, const config& cfg)
      : conn_(std::move(conn)), screen_(screen), screenNumber_(screenNumber), cfg_(cfg) {}
  // Where the window goes: see shapeRow.
  rect windowRect(bool transparent) const;
  // Sends the window's creation (and its shape) into batch.
  result<> createWindow(requestBatch& batch, bool transparent);
  // Whether the window manager leaves a 32-bit dock window where it is
  // placed (xfwm4 moves it to the screen's corner); asked once.
  bool argbDocksKept(cancelContext& ctx);
  // Creates, decorates and maps a window of that form as window_, its
  // requests after those already in batch.
  result<> makeWindow(cancelContext& ctx, requestBatch& batch, bool transparent);
  // The form for the compositing manager that owner's window belongs to.
  bool formFor(xcb_window_t cmOwner) const;
  // Whether the _NET_SUPPORTED reply lists a.
  static bool lists(const xcb_get_property_reply_t* supported, xcb_atom_t a);
  // Whether _NET_SUPPORTED lists the partial strut within limit, read again
  // each time it changes: a window manager that is starting lists it late.
  result<bool> strutsWithin(cancelContext& ctx, std::chrono::milliseconds limit);
  // A new window of the other form in place, then the old one gone: the
  // struts of one of them are there all along.
  result<> switchForm(cancelContext& ctx, bool transparent);
  void addStruts(requestBatch& batch, int64_t screenHeight) const;
  result<> setStruts(cancelContext& ctx, int64_t screenWidth, int64_t screenHeight);
  // The monitor must lie within the X screen.
  result<> checkMonitor(int64_t screenWidth, int64_t screenHeight) const;

  xcbConn conn_;
  const xcb_screen_t* screen_;
  int screenNumber_;
  config cfg_;
  atomTable atoms_;
  xcb_window_t window_ = XCB_NONE;
  bool transparent_ = false;
  xcb_window_t wmCheck_ = XCB_NONE;
  xcb_atom_t cmAtom_ = XCB_NONE;
  uint8_t xfixesEvent_ = 0;  // XFixes' first event code, 0 when not followed
  std::optional<bool> argbKept_;
};

// The twelve _NET_WM_STRUT_PARTIAL values, in EWMH order.
std::array<uint32_t, 12> struts(const rect& monitor, edge e, int64_t thickness, int64_t screenHeight);

// The band's outer row, in band coordinates. Without a compositor the dock
// window covers the whole band, opaque and shaped to this row: some window
// managers (i3) reserve the window's height rather than the strut. Under a
// compositor of its own (picom, xcompmgr) the window is this row alone,
// transparent (opaque under xfwm4, which moves 32-bit docks): those draw
// shadows from the window's rectangle whatever its shape, and the row's
// shadow stays inside the band. Window managers that
// composite themselves (xfwm4, kwin) move a one-row dock window to the
// screen's corner, and draw no such shadow: they get the band-high form.
rect shapeRow(edge e, int64_t width, int64_t thickness);

// Whether the compositing manager (the owner of _NET_WM_CM_Sn, or none) is a
// program of its own rather than the window manager (whose check window is
// wmCheck): the server gives each client its own resource id base, so two
// windows of one client differ only in the bits of idMask.
bool separateCompositor(uint32_t cmOwner, uint32_t wmCheck, uint32_t idMask);

result<> reserveX11(cancelContext& ctx, const config& cfg, const reportFn& report);

// The name of the RANDR monitor overlapping r most; empty when there is no
// display, no RANDR, no overlap or any error.
std::string x11MonitorName(const rect& r);

// Marks an existing window as an overlay: dock type, no frame extents, no
// compositor shadow.
result<> markOverlay(uint32_t window);

}  // namespace mossgrove::dock

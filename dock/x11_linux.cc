// The X11 backend: the strut dock window, the X monitor name and overlay marking.
#include "dock/x11_linux.h"

#include <xcb/randr.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/text.h"

namespace mossgrove::dock {

namespace {

constexpr xcb_atom_t atomATOM = 4, atomCARDINAL = 6, atomSTRING = 31, atomWM_HINTS = 35, atomWM_NORMAL_HINTS = 40,
                      atomWM_SIZE_HINTS = 41;

template <class T>
struct freeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using xcbReply = std::unique_ptr<T, freeDeleter<T>>;

std::string connErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "connection error (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen on the display";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "descriptor passing failed";
    default: return strf("connection error %d", code);
  }
}

std::string requestName(uint8_t major) {
  switch (major) {
    case XCB_CREATE_WINDOW: return "CreateWindow";
    case XCB_CHANGE_WINDOW_ATTRIBUTES: return "ChangeWindowAttributes";
    case XCB_DESTROY_WINDOW: return "DestroyWindow";
    case XCB_MAP_WINDOW: return "MapWindow";
    case XCB_INTERN_ATOM: return "InternAtom";
    case XCB_GET_ATOM_NAME: return "GetAtomName";
    case XCB_CHANGE_PROPERTY: return "ChangeProperty";
    case XCB_GET_PROPERTY: return "GetProperty";
    case XCB_GET_SELECTION_OWNER: return "GetSelectionOwner";
    case XCB_CREATE_COLORMAP: return "CreateColormap";
    default: return strf("request %u", major);
  }
}

std::string errorName(uint8_t code) {
  static const char* const names[] = {
      "",         "BadRequest", "BadValue",    "BadWindow",         "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",   "BadMatch",    "BadDrawable",       "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",     "BadIDChoice", "BadName",           "BadLength", "BadImplementation"};
  if (code >= 1 && code < std::size(names)) return names[code];
  return strf("error %u", code);
}

// Converts an X error (or a broken connection when e is null) once, here.
Error xError(xcb_connection_t* conn, xcb_generic_error_t* e) {
  if (!e) {
    int code = xcb_connection_has_error(conn);
    return Error(code ? connErrorText(code) : "no reply from the X server");
  }
  std::string msg = strf("X error %s (code %u) on %s", errorName(e->error_code).c_str(), e->error_code,
                         requestName(e->major_code).c_str());
  if (e->major_code >= 128) msg += strf(" minor %u", e->minor_code);
  msg += strf(", resource %#x", e->resource_id);
  std::free(e);
  return Error(std::move(msg));
}

result<> check(xcb_connection_t* conn, xcb_void_cookie_t cookie) {
  if (xcb_generic_error_t* e = xcb_request_check(conn, cookie)) return fail(xError(conn, e));
  // A broken connection gives no error item, only a connection error.
  if (xcb_connection_has_error(conn)) return fail(xError(conn, nullptr));
  return {};
}

// Waits for the reply of a request: reply(conn, xcb_foo_reply, cookie).
template <class Reply, class Cookie>
result<xcbReply<Reply>> reply(xcb_connection_t* conn,
                              Reply* (*fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
  xcb_generic_error_t* e = nullptr;
  xcbReply<Reply> r(fn(conn, cookie, &e));
  if (!r) return fail(xError(conn, e));
  return r;
}

std::vector<xcb_atom_t> atomList(const xcb_get_property_reply_t* r) {
  if (r->format != 32) return {};
  auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r));
  int n = xcb_get_property_value_length(r) / 4;
  return std::vector<xcb_atom_t>(p, p + n);
}

std::vector<uint8_t> atomBytes(std::span<const xcb_atom_t> atoms) { return cardinalBytes(atoms); }

const xcb_visualtype_t* argbVisual(const xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
    }
  }
  return nullptr;
}

const xcb_screen_t* screenOf(xcb_connection_t* conn, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}

result<> extensionPresent(xcb_connection_t* conn, xcb_extension_t* ext, const char* name) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(conn, ext);
  if (!r) return fail(xError(conn, nullptr));
  if (!r->present) return failf("extension %s is not present", name);
  return {};
}

}  // namespace

std::array<uint32_t, 12> struts(const rect& m, edge e, int64_t t, int64_t sh) {
  const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  if (e == edgeTop) return {0, 0, u(m.Y + t), 0, 0, 0, 0, 0, u(m.X), u(m.X + m.W - 1), 0, 0};
  return {0, 0, 0, u(sh - (m.Y + m.H) + t), 0, 0, 0, 0, 0, 0, u(m.X), u(m.X + m.W - 1)};
}

std::vector<uint8_t> cardinalBytes(std::span<const uint32_t> values) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * 4);
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

result<std::map<std::string, xcb_atom_t>> internAtoms(xcb_connection_t* conn, const std::vector<std::string>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& n : names) {
    cookies.push_back(xcb_intern_atom(conn, 0, static_cast<uint16_t>(n.size()), n.c_str()));
  }
  std::map<std::string, xcb_atom_t> atoms;
  std::optional<Error> first;
  for (size_t i = 0; i < names.size(); ++i) {
    // Every reply is collected so none is left queued after a failure.
    auto r = reply(conn, xcb_intern_atom_reply, cookies[i]);
    if (!r && !first) first = wrap("intern atom " + names[i], r.error());
    if (r) atoms[names[i]] = (*r)->atom;
  }
  if (first) return fail(*first);
  return atoms;
}

result<xcbConn> connectX11(int* screenNumber) {
  const char* display = std::getenv("DISPLAY");
  xcbConn conn(xcb_connect(display, screenNumber));
  if (int code = xcb_connection_has_error(conn.get())) {
    return fail(wrap("connect to X display " + quote(display ? display : ""), Error(connErrorText(code))));
  }
  return conn;
}

result<> x11Dock::setProperty(const std::string& name, xcb_atom_t type, uint8_t format,
                              const std::vector<uint8_t>& data) {
  auto c = xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, window, atoms.at(name), type, format,
                                       static_cast<uint32_t>(data.size() * 8 / format), data.data());
  if (auto r = check(conn, c); !r) return fail(wrap("set " + name, r.error()));
  return {};
}

result<> x11Dock::checkMonitor(int64_t sw, int64_t sh) const {
  const rect& m = cfg.monitor;
  if (rect{0, 0, sw, sh}.contains(m)) return {};
  return failf("the monitor %lld,%lld %lldx%lld lies outside the %lldx%lld X screen", (long long)m.X, (long long)m.Y,
               (long long)m.W, (long long)m.H, (long long)sw, (long long)sh);
}

result<> x11Dock::setStruts(int64_t sw, int64_t sh) {
  const rect& m = cfg.monitor;
  if (auto r = checkMonitor(sw, sh); !r) return r;
  auto values = struts(m, cfg.edge, cfg.thickness, sh);
  if (auto r = setProperty("_NET_WM_STRUT_PARTIAL", atomCARDINAL, 32, cardinalBytes(values)); !r) return r;
  return setProperty("_NET_WM_STRUT", atomCARDINAL, 32, cardinalBytes(std::span(values).first(4)));
}

rect x11Dock::windowRect(bool transparent) const {
  const rect& m = cfg.monitor;
  if (transparent) return bandFor(m, cfg.edge, cfg.thickness);
  return rect{m.X, cfg.edge == edgeTop ? m.Y : m.Y + m.H - 1, m.W, 1};
}

result<> x11Dock::createWindow(bool compositing) {
  window = xcb_generate_id(conn);
  if (window == static_cast<uint32_t>(-1)) return fail(xError(conn, nullptr));
  const xcb_visualtype_t* visual = argbVisual(screen);
  const bool transparent = visual && compositing;
  const rect at = windowRect(transparent);
  const auto i16 = [](int64_t v) { return static_cast<int16_t>(v); };
  const auto u16 = [](int64_t v) { return static_cast<uint16_t>(v); };
  xcb_void_cookie_t c;
  if (transparent) {
    xcb_colormap_t cmap = xcb_generate_id(conn);
    if (cmap == static_cast<uint32_t>(-1)) return fail(xError(conn, nullptr));
    auto cc = xcb_create_colormap_checked(conn, XCB_COLORMAP_ALLOC_NONE, cmap, screen->root, visual->visual_id);
    if (auto r = check(conn, cc); !r) return r;
    const uint32_t values[] = {0, 0, cmap};
    c = xcb_create_window_checked(conn, 32, window, screen->root, i16(at.X), i16(at.Y), u16(at.W), u16(at.H), 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
                                  XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
  } else {
    const uint32_t values[] = {screen->black_pixel};
    c = xcb_create_window_checked(conn, screen->root_depth, window, screen->root, i16(at.X), i16(at.Y), u16(at.W),
                                  u16(at.H), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                  XCB_CW_BACK_PIXEL, values);
  }
  return check(conn, c);
}

result<> x11Dock::create() {
  const std::string cmSelection = strf("_NET_WM_CM_S%d", screenNumber);
  auto a = internAtoms(conn, {"_NET_SUPPORTED", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_DESKTOP", "_NET_WM_STATE",
                              "_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "WM_HINTS", "WM_CLASS", cmSelection});
  if (!a) return fail(a.error());
  atoms = std::move(*a);
  atoms["WM_NORMAL_HINTS"] = atomWM_NORMAL_HINTS;

  auto supported = reply(conn, xcb_get_property_reply,
                         xcb_get_property(conn, 0, screen->root, atoms["_NET_SUPPORTED"], atomATOM, 0, 65536));
  if (!supported) return fail(wrap("read _NET_SUPPORTED", supported.error()));
  auto list = atomList(supported->get());
  if (std::find(list.begin(), list.end(), atoms["_NET_WM_STRUT_PARTIAL"]) == list.end()) {
    return fail(unsupported("the X11 window manager does not support _NET_WM_STRUT_PARTIAL"));
  }

  if (auto r = extensionPresent(conn, &xcb_shape_id, "SHAPE"); !r) {
    return fail(wrap("the X server lacks the SHAPE extension", r.error()));
  }

  auto owner = reply(conn, xcb_get_selection_owner_reply, xcb_get_selection_owner(conn, atoms[cmSelection]));
  if (!owner) return fail(wrap("look for a compositing manager", owner.error()));
  const bool compositing = (*owner)->owner != XCB_NONE;

  const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  if (auto r = check(conn, xcb_change_window_attributes_checked(conn, screen->root, XCB_CW_EVENT_MASK, mask)); !r) {
    return fail(wrap("watch root window", r.error()));
  }

  // A monitor outside the screen would fail at the struts anyway; saying so
  // before the window exists keeps sizes past 16 bits from reaching CreateWindow.
  if (auto r = checkMonitor(screen->width_in_pixels, screen->height_in_pixels); !r) return r;
  if (auto r = createWindow(compositing); !r) return fail(wrap("create dock window", r.error()));
  if (auto r = setStruts(screen->width_in_pixels, screen->height_in_pixels); !r) return r;

  const xcb_atom_t dockType[] = {atoms["_NET_WM_WINDOW_TYPE_DOCK"]};
  const uint32_t allDesktops[] = {0xFFFFFFFF};
  const xcb_atom_t state[] = {atoms["_NET_WM_STATE_BELOW"], atoms["_NET_WM_STATE_STICKY"]};
  const uint32_t hints[] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  // Without a user-given position a window manager may place the window
  // anywhere (openbox centres it), drawing the black line across the screen.
  const rect at = windowRect(argbVisual(screen) && compositing);
  const uint32_t sizeHints[18] = {1 | 2, static_cast<uint32_t>(at.X), static_cast<uint32_t>(at.Y),
                                  static_cast<uint32_t>(at.W), static_cast<uint32_t>(at.H)};
  const char wmClass[] = "mossgrove-dock\0mossgrove-dock";  // the final zero comes from the literal
  const std::vector<uint8_t> classBytes(wmClass, wmClass + sizeof wmClass);
  struct property {
    const char* name;
    xcb_atom_t type;
    uint8_t format;
    std::vector<uint8_t> data;
  };
  const property props[] = {
      {"_NET_WM_WINDOW_TYPE", atomATOM, 32, atomBytes(dockType)},
      {"_NET_WM_DESKTOP", atomCARDINAL, 32, cardinalBytes(allDesktops)},
      {"_NET_WM_STATE", atomATOM, 32, atomBytes(state)},
      {"WM_HINTS", atomWM_HINTS, 32, cardinalBytes(hints)},
      {"WM_CLASS", atomSTRING, 8, classBytes},
      {"WM_NORMAL_HINTS", atomWM_SIZE_HINTS, 32, cardinalBytes(sizeHints)},
  };
  for (const auto& p : props) {
    if (auto r = setProperty(p.name, p.type, p.format, p.data); !r) return r;
  }
  // An empty input shape lets pointer input pass through.
  auto shape = xcb_shape_rectangles_checked(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                            XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
  if (auto r = check(conn, shape); !r) return fail(wrap("clear input shape", r.error()));
  if (auto r = check(conn, xcb_map_window_checked(conn, window)); !r) return fail(wrap("map dock window", r.error()));
  return {};
}

result<> reserveX11(cancelContext& ctx, const config& cfg, const reportFn& report) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return fail(conn.error());
  x11Dock dock;
  dock.conn = conn->get();
  dock.screenNumber = screenNumber;
  dock.screen = screenOf(dock.conn, screenNumber);
  dock.cfg = cfg;
  if (!dock.screen) return fail(Error(connErrorText(XCB_CONN_CLOSED_INVALID_SCREEN)));
  if (auto r = dock.create(); !r) return r;

  report(bandFor(cfg.monitor, cfg.edge, cfg.thickness));

  const int fd = xcb_get_file_descriptor(dock.conn);
  for (;;) {
    // Replies read during set-up may have queued events already.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(dock.conn)) {
      std::unique_ptr<xcb_generic_event_t, freeDeleter<xcb_generic_event_t>> owned(ev);
      if ((ev->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) continue;  // errors of no request are dropped
      auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      if (cn->window != dock.screen->root) continue;
      if (auto r = dock.setStruts(cn->width, cn->height); !r) return r;
    }
    if (xcb_connection_has_error(dock.conn)) return failf("lost the connection to the X server");
    if (ctx.done()) break;
    ctx.wait(fd, POLLIN);
  }
  if (auto r = check(dock.conn, xcb_destroy_window_checked(dock.conn, dock.window)); !r) {
    return fail(wrap("destroy dock window", r.error()));
  }
  return {};
}

std::string x11MonitorName(const rect& r) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "";
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return "";
  xcb_connection_t* c = conn->get();
  const xcb_screen_t* screen = screenOf(c, screenNumber);
  if (!screen || !extensionPresent(c, &xcb_randr_id, "RANDR")) return "";
  auto monitors = reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, screen->root, 1));
  if (!monitors) return "";
  std::vector<rect> rects;
  std::vector<xcb_atom_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors->get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    rects.push_back(rect{it.data->x, it.data->y, it.data->width, it.data->height});
    names.push_back(it.data->name);
  }
  int64_t best = bestOverlap(rects, r);
  if (best < 0) return "";
  auto name = reply(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, names[static_cast<size_t>(best)]));
  if (!name) return "";
  return std::string(xcb_get_atom_name_name(name->get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(name->get())));
}

result<> markOverlay(uint32_t window) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return fail(unsupported("DISPLAY is not set"));
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return fail(conn.error());
  x11Dock dock;
  dock.conn = conn->get();
  auto a = internAtoms(dock.conn,
                       {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", "_GTK_FRAME_EXTENTS", "_COMPTON_SHADOW"});
  if (!a) return fail(a.error());
  dock.atoms = std::move(*a);
  dock.window = window;
  const xcb_atom_t dockType[] = {dock.atoms["_NET_WM_WINDOW_TYPE_DOCK"]};
  const uint32_t noExtents[] = {0, 0, 0, 0};
  const uint32_t noShadow[] = {0};
  if (auto r = dock.setProperty("_NET_WM_WINDOW_TYPE", atomATOM, 32, atomBytes(dockType)); !r) return r;
  if (auto r = dock.setProperty("_GTK_FRAME_EXTENTS", atomCARDINAL, 32, cardinalBytes(noExtents)); !r) return r;
  return dock.setProperty("_COMPTON_SHADOW", atomCARDINAL, 32, cardinalBytes(noShadow));
}

}  // namespace mossgrove::dock

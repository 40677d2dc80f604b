// The X11 backend: the strut dock window, the X monitor name and overlay marking.
#include "dock/x11_linux.h"

#include <xcb/randr.h>
#include <xcb/xcbext.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/text.h"
#include "common/x11_connect.h"
#include "common/x11_reply.h"
#include "common/x11_setup.h"

namespace mossgrove::dock {

namespace {

// ICCCM flag bits: WM_HINTS says whether the window takes input; WM_NORMAL_HINTS
// that the user gave its position and size.
constexpr uint32_t wmHintInput = 1;
constexpr uint32_t sizeHintUSPosition = 1, sizeHintUSSize = 2;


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
    case XCB_FREE_COLORMAP: return "FreeColormap";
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


// The same check, the wait for it ending when ctx does.
result<> check(cancelContext& ctx, xcb_connection_t* conn, xcb_void_cookie_t cookie) {
  if (auto r = settleX11(ctx, conn); !r) return r;
  return check(conn, cookie);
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


const xcb_visualtype_t* argbVisual(const xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
    }
  }
  return nullptr;
}


result<> extensionPresent(xcb_connection_t* conn, xcb_extension_t* ext, const char* name) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(conn, ext);
  if (!r) return fail(xError(conn, nullptr));
  if (!r->present) return failf("extension %s is not present", name);
  return {};
}

}  // namespace

// Checked requests sent together and confirmed in one round trip. Each is
// still checked on its own; the first failure in the order sent is reported,
// wrapped with its phrase.
class requestBatch {
 public:
  // With a context, the round trip ends when it does; without, it blocks.
  explicit requestBatch(xcb_connection_t* conn, cancelContext* ctx = nullptr) : conn_(conn), ctx_(ctx) {}
  void add(xcb_void_cookie_t cookie, std::string phrase) { items_.push_back({cookie, std::move(phrase)}); }

  // ChangeProperty in Replace mode; name is for the error message.
  void setProperty(xcb_window_t window, xcb_atom_t property, const char* name, xcb_atom_t type, uint8_t format,
                   uint32_t count, const void* data) {
    add(xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data),
        std::string("set ") + name);
  }
  // 32-bit values go to xcb in host order; it hands them to the server as such.
  void setProperty32(xcb_window_t window, xcb_atom_t property, const char* name, xcb_atom_t type,
                     std::span<const uint32_t> values) {
    setProperty(window, property, name, type, 32, static_cast<uint32_t>(values.size()), values.data());
  }
  void setProperty32(xcb_window_t window, const atomTable& atoms, atom property, xcb_atom_t type,
                     std::span<const uint32_t> values) {
    setProperty32(window, atoms[property], atomTable::name(property), type, values);
  }

  result<> check() {
    if (ctx_) {
      if (auto r = settleX11(*ctx_, conn_); !r) return r;
    }
    std::optional<Error> first;
    // Every cookie is checked, so that no error is left queued.
    for (auto& [cookie, phrase] : items_) {
      if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie); e && !first) {
        first = phrase.empty() ? xError(conn_, e) : wrap(phrase, xError(conn_, e));
      } else {
        std::free(e);
      }
    }
    items_.clear();
    if (!first && xcb_connection_has_error(conn_)) first = xError(conn_, nullptr);
    if (first) return fail(*first);
    return {};
  }

 private:
  struct item {
    xcb_void_cookie_t cookie;
    std::string phrase;
  };
  xcb_connection_t* conn_;
  cancelContext* ctx_;
  std::vector<item> items_;
};

const char* atomTable::name(atom a) {
  static const char* const names[] = {
#define xmacro(name) #name,
#include "dock/x11_atoms.def"
#undef xmacro
  };
  return names[static_cast<size_t>(a)];
}

result<std::vector<xcb_atom_t>> internNames(xcb_connection_t* conn, const std::vector<std::string>& names,
                                            cancelContext* ctx) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const auto& n : names) {
    cookies.push_back(xcb_intern_atom(conn, 0, static_cast<uint16_t>(n.size()), n.c_str()));
  }
  if (ctx) {
    if (auto r = settleX11(*ctx, conn); !r) return fail(r.error());
  }
  std::vector<xcb_atom_t> atoms(names.size(), XCB_NONE);
  std::optional<Error> first;
  for (size_t i = 0; i < names.size(); ++i) {
    // Every reply is collected so none is left queued after a failure.
    auto r = reply(conn, xcb_intern_atom_reply, cookies[i]);
    if (!r && !first) first = wrap("intern atom " + names[i], r.error());
    if (r) atoms[i] = (*r)->atom;
  }
  if (first) return fail(*first);
  return atoms;
}

result<atomTable> atomTable::intern(xcb_connection_t* conn, cancelContext* ctx) {
  std::vector<std::string> names;
  for (size_t i = 0; i < static_cast<size_t>(atom::count); ++i) names.emplace_back(name(static_cast<atom>(i)));
  auto ids = internNames(conn, names, ctx);
  if (!ids) return fail(ids.error());
  atomTable t;
  std::copy(ids->begin(), ids->end(), t.ids_.begin());
  return t;
}

std::array<uint32_t, 12> struts(const rect& m, edge e, int64_t t, int64_t sh) {
  const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  if (e == edge::top) return {0, 0, u(m.Y + t), 0, 0, 0, 0, 0, u(m.X), u(m.X + m.W - 1), 0, 0};
  return {0, 0, 0, u(sh - (m.Y + m.H) + t), 0, 0, 0, 0, 0, 0, u(m.X), u(m.X + m.W - 1)};
}

rect shapeRow(edge e, int64_t width, int64_t thickness) {
  return rect{0, e == edge::top ? 0 : thickness - 1, width, 1};
}

result<std::unique_ptr<x11Dock>> x11Dock::connect(cancelContext& ctx, const config& cfg) {
  int screenNumber = 0;
  auto conn = connectX11Within(ctx, &screenNumber);
  if (!conn) return fail(conn.error());
  auto screen = setupScreen(xcb_get_setup(conn->get()), screenNumber);
  if (!screen) return fail(screen.error());
  return std::unique_ptr<x11Dock>(new x11Dock(std::move(*conn), *screen, screenNumber, cfg));
}

x11Dock::~x11Dock() {
  if (window_ != XCB_NONE) {
    xcb_destroy_window(conn_.get(), window_);
    xcb_flush(conn_.get());
  }
}

result<> x11Dock::checkMonitor(int64_t sw, int64_t sh) const {
  const rect& m = cfg_.monitor;
  if (rect{0, 0, sw, sh}.contains(m)) return {};
  return failf("the monitor %lld,%lld %lldx%lld lies outside the %lldx%lld X screen", (long long)m.X, (long long)m.Y,
               (long long)m.W, (long long)m.H, (long long)sw, (long long)sh);
}

void x11Dock::addStruts(requestBatch& batch, int64_t screenHeight) const {
  const auto values = struts(cfg_.monitor, cfg_.edge, cfg_.thickness, screenHeight);
  batch.setProperty32(window_, atoms_, atom::_NET_WM_STRUT_PARTIAL, XCB_ATOM_CARDINAL, values);
  batch.setProperty32(window_, atoms_, atom::_NET_WM_STRUT, XCB_ATOM_CARDINAL, std::span(values).first(4));
}

result<> x11Dock::setStruts(cancelContext& ctx, int64_t sw, int64_t sh) {
  if (auto r = checkMonitor(sw, sh); !r) return r;
  requestBatch batch(conn_.get(), &ctx);
  addStruts(batch, sh);
  return batch.check();
}

bool separateCompositor(uint32_t cmOwner, uint32_t wmCheck, uint32_t idMask) {
  if (cmOwner == XCB_NONE) return false;
  if (wmCheck == XCB_NONE) return true;
  return (cmOwner & ~idMask) != (wmCheck & ~idMask);
}

rect x11Dock::windowRect(bool transparent) const {
  const rect band = bandFor(cfg_.monitor, cfg_.edge, cfg_.thickness);
  if (!transparent) return band;
  const rect row = shapeRow(cfg_.edge, band.W, band.H);
  return rect{band.X + row.X, band.Y + row.Y, row.W, row.H};
}

result<> x11Dock::createWindow(requestBatch& batch, bool transparent) {
  xcb_connection_t* c = conn_.get();
  const rect at = windowRect(transparent);
  const auto i16 = [](int64_t v) { return static_cast<int16_t>(v); };
  const auto u16 = [](int64_t v) { return static_cast<uint16_t>(v); };
  const xcb_window_t id = xcb_generate_id(c);
  if (id == static_cast<uint32_t>(-1)) return fail(wrap("create dock window", xError(c, nullptr)));
  if (transparent && *argbKept_) {
    const xcb_visualtype_t* visual = argbVisual(screen_);
    xcb_colormap_t cmap = xcb_generate_id(c);
    if (cmap == static_cast<uint32_t>(-1)) return fail(wrap("create dock window", xError(c, nullptr)));
    batch.add(xcb_create_colormap_checked(c, XCB_COLORMAP_ALLOC_NONE, cmap, screen_->root, visual->visual_id),
              "create dock window");
    const uint32_t values[] = {0, 0, cmap};
    batch.add(xcb_create_window_checked(c, 32, id, screen_->root, i16(at.X), i16(at.Y), u16(at.W), u16(at.H), 0,
                                        XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
                                        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values),
              "create dock window");
    // The window keeps its own reference to the colormap.
    xcb_free_colormap(c, cmap);
  } else {
    const uint32_t values[] = {screen_->black_pixel};
    batch.add(xcb_create_window_checked(c, screen_->root_depth, id, screen_->root, i16(at.X), i16(at.Y), u16(at.W),
                                        u16(at.H), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                                        XCB_CW_BACK_PIXEL, values),
              "create dock window");
  }
  // From here on the window is ours to destroy, whether or not the batch
  // goes through.
  window_ = id;
  if (transparent) return {};
  const rect row = shapeRow(cfg_.edge, at.W, at.H);
  const xcb_rectangle_t shape[] = {{i16(row.X), i16(row.Y), u16(row.W), u16(row.H)}};
  batch.add(xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                                         window_, 0, 0, 1, shape),
            "create dock window: shape to the outer row");
  return {};
}

result<> x11Dock::setUp(cancelContext& ctx) {
  xcb_connection_t* c = conn_.get();
  // Everything that does not depend on an answer goes out before the first
  // wait: set-up costs a handful of round trips, as a minimal client's does.
  xcb_prefetch_extension_data(c, &xcb_shape_id);
  xcb_prefetch_extension_data(c, &xcb_xfixes_id);
  const std::string cmName = strf("_NET_WM_CM_S%d", screenNumber_);
  auto cmCookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(cmName.size()), cmName.c_str());
  auto table = atomTable::intern(c, &ctx);
  auto cm = reply(c, xcb_intern_atom_reply, cmCookie);
  if (!table) return fail(table.error());
  if (!cm) return fail(wrap("intern atom " + cmName, cm.error()));
  atoms_ = *table;

  auto supportedCookie = xcb_get_property(c, 0, screen_->root, atoms_[atom::_NET_SUPPORTED], XCB_ATOM_ATOM, 0, 65536);
  auto ownerCookie = xcb_get_selection_owner(c, (*cm)->atom);
  auto checkCookie =
      xcb_get_property(c, 0, screen_->root, atoms_[atom::_NET_SUPPORTING_WM_CHECK], XCB_ATOM_WINDOW, 0, 1);
  if (auto r = settleX11(ctx, c); !r) return r;
  auto supported = reply(c, xcb_get_property_reply, supportedCookie);
  auto owner = reply(c, xcb_get_selection_owner_reply, ownerCookie);
  auto wmCheck = reply(c, xcb_get_property_reply, checkCookie);
  if (!supported) return fail(wrap("read _NET_SUPPORTED", supported.error()));
  if (!wmCheck) return fail(wrap("read _NET_SUPPORTING_WM_CHECK", wmCheck.error()));
  const auto checkWindow = property32(wmCheck->get(), XCB_ATOM_WINDOW);
  bool struts = lists(supported->get(), atoms_[atom::_NET_WM_STRUT_PARTIAL]);
  if (!struts && !checkWindow.empty()) {
    // A window manager that is starting (with the session, as the game
    // may be) has its check window up before its list.
    auto later = strutsWithin(ctx, std::chrono::seconds(2));
    if (!later) return fail(later.error());
    struts = *later;
  }
  if (!struts) return fail(unsupported("the X11 window manager does not support _NET_WM_STRUT_PARTIAL"));
  if (auto r = extensionPresent(c, &xcb_shape_id, "SHAPE"); !r) {
    return fail(wrap("the X server lacks the SHAPE extension", r.error()));
  }
  if (!owner) return fail(wrap("look for a compositing manager", owner.error()));
  wmCheck_ = checkWindow.empty() ? XCB_NONE : checkWindow[0];
  cmAtom_ = (*cm)->atom;

  // A monitor outside the screen would fail at the struts anyway; saying so
  // before the window exists keeps sizes past 16 bits from reaching CreateWindow.
  if (auto r = checkMonitor(screen_->width_in_pixels, screen_->height_in_pixels); !r) return r;

  requestBatch batch(c, &ctx);
  const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  batch.add(xcb_change_window_attributes_checked(c, screen_->root, XCB_CW_EVENT_MASK, mask), "watch root window");
  // A compositing manager that comes, goes or is replaced later is told by
  // XFixes, as the selection's owner changes.
  // Its presence was asked with SHAPE's; the version must be asked before
  // any other request of it, but its answer need not be waited for.
  if (const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id); xfixes && xfixes->present) {
    xcb_discard_reply(c, xcb_xfixes_query_version(c, 1, 0).sequence);
    xfixesEvent_ = xfixes->first_event;
    batch.add(xcb_xfixes_select_selection_input_checked(c, screen_->root, cmAtom_,
                                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE),
              "follow the compositing manager");
  }
  return makeWindow(ctx, batch, formFor((*owner)->owner));
}

bool x11Dock::lists(const xcb_get_property_reply_t* supported, xcb_atom_t a) {
  const auto list = property32(supported, XCB_ATOM_ATOM);
  return std::find(list.begin(), list.end(), a) != list.end();
}

result<bool> x11Dock::strutsWithin(cancelContext& ctx, std::chrono::milliseconds limit) {
  xcb_connection_t* c = conn_.get();
  const auto until = ctx.now() + limit;
  // Changes are watched before the list is read again, so none is missed.
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  if (auto r = check(ctx, c, xcb_change_window_attributes_checked(c, screen_->root, XCB_CW_EVENT_MASK, mask)); !r) {
    return fail(wrap("watch the root window's properties", r.error()));
  }
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    auto cookie = xcb_get_property(c, 0, screen_->root, atoms_[atom::_NET_SUPPORTED], XCB_ATOM_ATOM, 0, 65536);
    if (auto r = settleX11(ctx, c); !r) return fail(r.error());
    auto supported = reply(c, xcb_get_property_reply, cookie);
    if (!supported) return fail(wrap("read _NET_SUPPORTED", supported.error()));
    if (lists(supported->get(), atoms_[atom::_NET_WM_STRUT_PARTIAL])) return true;
    for (bool changed = false; !changed;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        changed = changed || ((ev->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && pn->window == screen_->root &&
                              pn->atom == atoms_[atom::_NET_SUPPORTED]);
        std::free(ev);
      }
      if (xcb_connection_has_error(c)) return failf("lost the connection to the X server");
      if (changed) break;
      if (ctx.doneNow()) return fail(ctx.err());
      if (ctx.now() >= until) return false;
      ctx.wait(fd, POLLIN, until);
    }
  }
}

bool x11Dock::formFor(xcb_window_t cmOwner) const {
  return separateCompositor(cmOwner, wmCheck_, xcb_get_setup(conn_.get())->resource_id_mask) && argbVisual(screen_);
}

bool x11Dock::argbDocksKept(cancelContext& ctx) {
  if (argbKept_) return *argbKept_;
  argbKept_ = true;
  if (wmCheck_ == XCB_NONE) return true;
  xcb_connection_t* c = conn_.get();
  auto cookie = xcb_get_property(c, 0, wmCheck_, atoms_[atom::_NET_WM_NAME], XCB_GET_PROPERTY_TYPE_ANY, 0, 16);
  if (!settleX11(ctx, c)) return true;
  auto name = reply(c, xcb_get_property_reply, cookie);
  if (!name) return true;
  argbKept_ = propertyText(name->get()) != "Xfwm4";
  return *argbKept_;
}

result<> x11Dock::makeWindow(cancelContext& ctx, requestBatch& batch, bool transparent) {
  xcb_connection_t* c = conn_.get();
  // Under such a window manager the one-row form is opaque: a black row at
  // the band's outer edge, as without a compositor.
  if (transparent) argbDocksKept(ctx);
  if (auto r = createWindow(batch, transparent); !r) return r;
  transparent_ = transparent;
  addStruts(batch, screen_->height_in_pixels);

  const uint32_t dockType[] = {atoms_[atom::_NET_WM_WINDOW_TYPE_DOCK]};
  const uint32_t allDesktops[] = {0xFFFFFFFF};
  const uint32_t state[] = {atoms_[atom::_NET_WM_STATE_BELOW], atoms_[atom::_NET_WM_STATE_STICKY],
                            atoms_[atom::_NET_WM_STATE_SKIP_TASKBAR], atoms_[atom::_NET_WM_STATE_SKIP_PAGER]};
  const uint32_t noShadow[] = {0};
  const uint32_t hints[] = {wmHintInput, 0, 0, 0, 0, 0, 0, 0, 0};
  // Without a user-given position a window manager may place the window
  // anywhere (openbox centres it), drawing the black line across the screen.
  const rect at = windowRect(transparent);
  const uint32_t sizeHints[18] = {sizeHintUSPosition | sizeHintUSSize, static_cast<uint32_t>(at.X),
                                  static_cast<uint32_t>(at.Y), static_cast<uint32_t>(at.W),
                                  static_cast<uint32_t>(at.H)};
  batch.setProperty32(window_, atoms_, atom::_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, dockType);
  batch.setProperty32(window_, atoms_, atom::_NET_WM_DESKTOP, XCB_ATOM_CARDINAL, allDesktops);
  batch.setProperty32(window_, atoms_, atom::_NET_WM_STATE, XCB_ATOM_ATOM, state);
  // A shadow would fall into the game's area beside the band.
  batch.setProperty32(window_, atoms_, atom::_COMPTON_SHADOW, XCB_ATOM_CARDINAL, noShadow);
  batch.setProperty32(window_, XCB_ATOM_WM_HINTS, "WM_HINTS", XCB_ATOM_WM_HINTS, hints);
  batch.setProperty32(window_, XCB_ATOM_WM_NORMAL_HINTS, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS, sizeHints);
  const char wmClass[] = "mossgrove-dock\0mossgrove-dock";  // the final zero comes from the literal
  batch.setProperty(window_, XCB_ATOM_WM_CLASS, "WM_CLASS", XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
  // An empty input shape lets pointer input pass through.
  batch.add(xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_,
                                         0, 0, 0, nullptr),
            "clear input shape");
  // The server takes requests in order: the window manager finds all of it
  // when the window is mapped, and one round trip checks the lot.
  batch.add(xcb_map_window_checked(c, window_), "map dock window");
  return batch.check();
}

result<> x11Dock::switchForm(cancelContext& ctx, bool transparent) {
  xcb_connection_t* c = conn_.get();
  const xcb_window_t old = std::exchange(window_, XCB_NONE);
  const bool oldForm = transparent_;
  requestBatch batch(c, &ctx);
  if (auto r = makeWindow(ctx, batch, transparent); !r) {
    // The band stays held by the old window.
    if (window_ != XCB_NONE) xcb_destroy_window(c, window_);
    window_ = old;
    transparent_ = oldForm;
    return fail(wrap("switch the dock window's form", r.error()));
  }
  if (auto r = check(ctx, c, xcb_destroy_window_checked(c, old)); !r) {
    return fail(wrap("destroy the old dock window", r.error()));
  }
  return {};
}

result<> x11Dock::hold(cancelContext& ctx) {
  xcb_connection_t* c = conn_.get();
  const int fd = xcb_get_file_descriptor(c);
  for (;;) {
    // Replies read during set-up may have queued events already.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      std::unique_ptr<xcb_generic_event_t, freeDeleter<xcb_generic_event_t>> owned(ev);
      const uint8_t type = ev->response_type & 0x7F;
      if (xfixesEvent_ && type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        auto* sn = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
        if (sn->selection != cmAtom_) continue;
        const bool form = formFor(sn->owner);  // none when it went away
        if (form == transparent_) continue;
        if (auto r = switchForm(ctx, form); !r) return r;
        continue;
      }
      if (type != XCB_CONFIGURE_NOTIFY) continue;  // errors of no request are dropped
      auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      if (cn->window != screen_->root) continue;
      if (auto r = setStruts(ctx, cn->width, cn->height); !r) return r;
    }
    if (xcb_connection_has_error(c)) return failf("lost the connection to the X server");
    if (ctx.done()) return {};
    ctx.wait(fd, POLLIN);
  }
}

result<> x11Dock::release() {
  if (window_ == XCB_NONE) return {};
  xcb_connection_t* c = conn_.get();
  const xcb_window_t w = std::exchange(window_, XCB_NONE);
  // A server that does not answer cannot hold us: the run is over.
  deadlineContext limit(std::chrono::seconds(1));
  if (auto r = check(limit, c, xcb_destroy_window_checked(c, w)); !r) {
    return fail(wrap("destroy dock window", r.error()));
  }
  return {};
}

result<> reserveX11(cancelContext& ctx, const config& cfg, const reportFn& report) {
  graceContext setUpCtx(ctx, std::chrono::milliseconds(500));
  auto dock = x11Dock::connect(setUpCtx, cfg);
  if (!dock) return setUpCtx.done() ? result<>{} : fail(dock.error());
  result<> r = (*dock)->setUp(setUpCtx);
  if (!r && !setUpCtx.done()) return r;  // a failure of its own, not the end of the run
  if (r) {
    report(bandFor(cfg.monitor, cfg.edge, cfg.thickness));
    r = (*dock)->hold(ctx);
  }
  // Whatever phase the end came in, what was made is taken down.
  if (ctx.done()) return (*dock)->release();
  return r;
}

std::string x11MonitorName(const rect& r) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "";
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return "";
  xcb_connection_t* c = conn->get();
  auto screen = setupScreen(xcb_get_setup(c), screenNumber);
  if (!screen || !extensionPresent(c, &xcb_randr_id, "RANDR")) return "";
  auto monitors = reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, (*screen)->root, 1));
  if (!monitors) return "";
  std::vector<rect> rects;
  std::vector<xcb_atom_t> names;
  for (const x11Monitor& m : monitorList(monitors->get())) {
    rects.push_back(rect{m.x, m.y, m.width, m.height});
    names.push_back(m.name);
  }
  int64_t best = bestOverlap(rects, r);
  if (best < 0) return "";
  auto name = reply(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, names[static_cast<size_t>(best)]));
  if (!name) return "";
  return std::string(atomName(name->get()));
}

result<> markOverlay(uint32_t window) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return fail(unsupported("DISPLAY is not set"));
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return fail(conn.error());
  xcb_connection_t* c = conn->get();
  auto atoms = atomTable::intern(c);
  if (!atoms) return fail(atoms.error());
  const uint32_t dockType[] = {(*atoms)[atom::_NET_WM_WINDOW_TYPE_DOCK]};
  const uint32_t noExtents[] = {0, 0, 0, 0};
  const uint32_t noShadow[] = {0};
  requestBatch batch(c);
  batch.setProperty32(window, *atoms, atom::_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, dockType);
  batch.setProperty32(window, *atoms, atom::_GTK_FRAME_EXTENTS, XCB_ATOM_CARDINAL, noExtents);
  batch.setProperty32(window, *atoms, atom::_COMPTON_SHADOW, XCB_ATOM_CARDINAL, noShadow);
  return batch.check();
}

}  // namespace mossgrove::dock

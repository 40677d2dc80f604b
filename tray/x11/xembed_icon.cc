// The icon in an X11 system tray (XEmbed), for desktops without a
// StatusNotifierItem host: docking, drawing, clicks, and a tray that restarts.
#include "tray/x11/xembed_icon.h"

#include <xcb/shape.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/warn.h"
#include "common/x11_reply.h"
#include "common/x11_setup.h"
#include "tray/x11/image.h"

namespace mossgrove {

namespace {

enum atomIndex : size_t { traySelection, trayOpcode, trayVisual, xembedInfo, managerAtom, wmName, utf8String, atomCount };

constexpr uint32_t requestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t xembedMapped = 1;    // _XEMBED_INFO flags: map me
constexpr uint8_t leftButton = 1, rightButton = 3;
constexpr uint32_t sizeHintMinSize = 16, sizeHintBaseSize = 256;  // WM_NORMAL_HINTS flags
constexpr uint32_t iconWish = 22;

struct freeReply {
  void operator()(void* p) const { std::free(p); }
};
using ownedReply = std::unique_ptr<void, freeReply>;

// A pixel of p, premultiplied, as its four channels.
struct channels {
  uint32_t a = 0, r = 0, g = 0, b = 0;
};
channels premultiplied(const pixmap& p, int x, int y) {
  const uint8_t* s = &p.argb[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4];
  const uint32_t a = s[0];
  return {a, s[1] * a / 255, s[2] * a / 255, s[3] * a / 255};
}

}  // namespace

std::vector<uint32_t> scaledIcon(const pixmap& p, int size) {
  std::vector<uint32_t> out(static_cast<size_t>(size) * static_cast<size_t>(size));
  if (size <= 0 || p.width <= 0 || p.height <= 0) return out;
  for (int y = 0; y < size; ++y) {
    const int y0 = y * p.height / size, y1 = std::max(y0 + 1, (y + 1) * p.height / size);
    for (int x = 0; x < size; ++x) {
      const int x0 = x * p.width / size, x1 = std::max(x0 + 1, (x + 1) * p.width / size);
      channels sum;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const channels c = premultiplied(p, sx, sy);
          sum.a += c.a, sum.r += c.r, sum.g += c.g, sum.b += c.b;
        }
      }
      const auto n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      const auto avg = [n](uint32_t v) { return (v + n / 2) / n; };
      out[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] =
          avg(sum.a) << 24 | avg(sum.r) << 16 | avg(sum.g) << 8 | avg(sum.b);
    }
  }
  return out;
}


xembedIcon::~xembedIcon() {
  popup_.reset();
  undock();
}

void xembedIcon::setView(const view& v) {
  const bool renamed = v.tooltip != view_.tooltip;
  view_ = v;
  if (popup_) popup_->setItems(v.items);
  if (renamed) name();
  hold();
}

void xembedIcon::hold() {
  if (!conn_) return;
  while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(conn_.get())) held_.emplace_back(ev);
}

void xembedIcon::name() {
  if (window_ == 0) return;
  // Trays that show names on hover take the window's: the tooltip's text.
  const std::string& text = view_.tooltip.empty() ? title_ : view_.tooltip;
  xcb_connection_t* c = conn_.get();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_[wmName], atoms_[utf8String], 8,
                      static_cast<uint32_t>(text.size()), text.data());
  // STRING is Latin-1: what it cannot hold becomes a question mark.
  const std::string latin1 = toLatin1(text);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(latin1.size()), latin1.data());
  xcb_flush(c);
}

result<std::unique_ptr<xembedIcon>> xembedIcon::open(const std::string& title, pixmap icon) {
  auto p = pendingX11::start();
  if (!p) return fail(p.error());
  return std::unique_ptr<xembedIcon>(new xembedIcon(std::move(*p), title, std::move(icon)));
}

result<> xembedIcon::connected(xcbConn conn, int screenNumber) {
  conn_ = std::move(conn);
  xcb_connection_t* c = conn_.get();
  auto screen = setupScreen(xcb_get_setup(c), screenNumber);
  if (!screen) return fail(screen.error());
  screen_ = *screen;
  uint8_t rootDepth = 0;
  rootFormat_ = formatOf(xcb_get_setup(c), visualOf(screen_, screen_->root_visual, &rootDepth), screen_->root_depth);
  // Pixels this screen does not take in a form drawn here: one word and no
  // icon at all, never a wrong picture.
  if (!rootFormat_) {
    warnf("the X11 system tray: no icon: the screen's pixels (depth %d) are not in a form drawn here", rootDepth);
    return {};
  }
  popup_ = std::make_unique<menuPopup>(c, screen_, *rootFormat_);
  const std::string names[atomCount] = {strf("_NET_SYSTEM_TRAY_S%d", screenNumber),
                                        "_NET_SYSTEM_TRAY_OPCODE",
                                        "_NET_SYSTEM_TRAY_VISUAL",
                                        "_XEMBED_INFO",
                                        "MANAGER",
                                        "_NET_WM_NAME",
                                        "UTF8_STRING"};
  for (const auto& n : names) pending_.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(n.size()), n.c_str()).sequence);
  // A tray that starts later announces itself to the root window.
  const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, mask);
  xcb_flush(c);
  return {};
}

pollfd xembedIcon::pollEntry() const {
  if (connecting_) return connecting_->pollEntry();
  return {xcb_get_file_descriptor(conn_.get()), POLLIN, 0};
}

void xembedIcon::askOwner() {
  // A newer question makes the answers still awaited moot.
  for (unsigned seq : pending_) xcb_discard_reply(conn_.get(), seq);
  step_ = step::findingTray;
  pending_ = {xcb_get_selection_owner(conn_.get(), atoms_[traySelection]).sequence};
  xcb_flush(conn_.get());
}

void xembedIcon::setWanted(bool wanted) {
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (!wanted) {
    undock();
  } else if (step_ == step::idle && manager_ != 0) {
    askOwner();
  }
  hold();
}

void xembedIcon::undock() {
  if (!conn_) return;
  xcb_connection_t* c = conn_.get();
  if (popup_) popup_->close();
  if (window_ != 0) xcb_destroy_window(c, window_);
  if (colormap_ != 0) xcb_free_colormap(c, colormap_);
  window_ = colormap_ = 0;
  docked_ = false;
  xcb_flush(c);
}

void xembedIcon::dock(uint32_t visualId) {
  undock();
  if (!wanted_ || manager_ == 0 || !rootFormat_) return;
  xcb_connection_t* c = conn_.get();
  window_ = xcb_generate_id(c);
  uint8_t depth = 0;
  const xcb_visualtype_t* visual = visualId ? visualOf(screen_, visualId, &depth) : nullptr;
  const auto argb = depth == 32 ? formatOf(xcb_get_setup(c), visual, 32) : std::nullopt;
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS;
  if (argb) {
    // The tray composites: the icon's own alpha over whatever the panel is.
    colormap_ = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visualId);
    const uint32_t values[] = {0, 0, events, colormap_};
    xcb_create_window(c, 32, window_, screen_->root, 0, 0, iconWish, iconWish, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visualId,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    format_ = *argb;
  } else {
    // Without one, the window takes the icon's outline (see draw), and the
    // panel shows around it.
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, iconWish, iconWish, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      values);
    format_ = *rootFormat_;
  }
  // Until the tray says otherwise, the window is the size it was made:
  // trays that keep the size asked for send no ConfigureNotify.
  width_ = height_ = iconWish;
  const uint32_t info[] = {0, xembedMapped};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms_[xembedInfo], atoms_[xembedInfo], 32, 2, info);
  name();
  // Trays that size an icon by its wish (GTK's sockets) get a square the
  // size most panels draw icons at; the others give their own.
  const uint32_t sizeHints[18] = {sizeHintMinSize | sizeHintBaseSize, 0, 0, 0, 0, iconWish, iconWish, 0, 0,
                                  0, 0, 0, 0, 0, 0, iconWish, iconWish, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      sizeHints);
  const char wmClass[] = "mossgrove-tray\0mossgrove-tray";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                      wmClass);
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = manager_;
  m.type = atoms_[trayOpcode];
  m.data.data32[0] = XCB_CURRENT_TIME;
  m.data.data32[1] = requestDock;
  m.data.data32[2] = window_;
  xcb_send_event(c, 0, manager_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(c);
}

void xembedIcon::draw() {
  if (window_ == 0 || width_ == 0 || height_ == 0) return;
  xcb_connection_t* c = conn_.get();
  const int size = std::min(width_, height_);
  const auto x0 = static_cast<int16_t>((width_ - size) / 2), y0 = static_cast<int16_t>((height_ - size) / 2);
  std::vector<uint32_t> px = scaledIcon(icon_, size);
  if (format_.depth != 32) {
    // An opaque window cut to the icon's outline; the colours undo the
    // premultiplication.
    std::vector<xcb_rectangle_t> outline;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size;) {
        while (x < size && (px[static_cast<size_t>(y * size + x)] >> 24) < 128) ++x;
        const int start = x;
        while (x < size && (px[static_cast<size_t>(y * size + x)] >> 24) >= 128) ++x;
        if (x > start) {
          outline.push_back({static_cast<int16_t>(x0 + start), static_cast<int16_t>(y0 + y),
                             static_cast<uint16_t>(x - start), 1});
        }
      }
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, window_, 0, 0,
                         static_cast<uint32_t>(outline.size()), outline.data());
    for (uint32_t& v : px) {
      const uint32_t a = v >> 24;
      if (a == 0) continue;
      const auto un = [a](uint32_t ch) { return std::min<uint32_t>(255, ch * 255 / a); };
      v = un(v >> 16 & 0xFF) << 16 | un(v >> 8 & 0xFF) << 8 | un(v & 0xFF);
    }
  }
  putPixels(c, window_, format_, x0, y0, size, size, px);
}

void xembedIcon::handleReply(void* reply) {
  xcb_connection_t* c = conn_.get();
  switch (step_) {
    case step::interning:
      atoms_.push_back(reply ? static_cast<xcb_intern_atom_reply_t*>(reply)->atom : XCB_NONE);
      if (pending_.empty()) askOwner();
      break;
    case step::findingTray:
      step_ = step::idle;
      {
        const xcb_window_t owner = reply ? static_cast<xcb_get_selection_owner_reply_t*>(reply)->owner : XCB_NONE;
        // An announcement by or about the tray that already has our icon
        // (or is docking it) changes nothing.
        if (owner != XCB_NONE && owner == manager_ && window_ != 0) break;
        manager_ = owner;
      }
      if (manager_ == XCB_NONE) break;
      {
        // Its end is seen as the window's destruction.
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(c, manager_, XCB_CW_EVENT_MASK, mask);
        step_ = step::readingVisual;
        pending_ = {xcb_get_property(c, 0, manager_, atoms_[trayVisual], XCB_ATOM_VISUALID, 0, 1).sequence};
        xcb_flush(c);
      }
      break;
    case step::readingVisual: {
      step_ = step::idle;
      const auto values = reply ? property32(static_cast<xcb_get_property_reply_t*>(reply), XCB_ATOM_VISUALID) : std::vector<uint32_t>{};
      dock(values.empty() ? 0 : values[0]);
      break;
    }
    case step::idle: break;
  }
}

void xembedIcon::handle(xcb_generic_event_t* ev, std::vector<trayEvent>& out) {
  if (popup_ && popup_->handle(ev, out)) return;
  switch (ev->response_type & 0x7F) {
    case XCB_CLIENT_MESSAGE: {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if (m->type != atoms_[managerAtom] || m->data.data32[1] != atoms_[traySelection] || step_ == step::interning) {
        break;
      }
      // A tray started or restarted, or one that takes its own selection
      // again (polybar does, as it rearranges): the owner tells which.
      askOwner();
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
      if (d->window == manager_ && manager_ != 0) {
        manager_ = 0;
        undock();
      }
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
      if (r->window != window_) break;
      // Back on the root window the tray has let go (or died, and its
      // save-set handed the icon back): it must not show on the desktop.
      if (r->parent == screen_->root) {
        undock();
      } else {
        docked_ = true;
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      if (cn->window != window_) break;
      if (cn->width != width_ || cn->height != height_) {
        width_ = cn->width;
        height_ = cn->height;
        draw();
      }
      break;
    }
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      if (e->window == window_ && e->count == 0) draw();
      break;
    }
    case XCB_BUTTON_PRESS: {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
      if (b->event != window_) break;
      if (b->detail == leftButton) out.push_back(iconActivated{});
      if (b->detail == rightButton && popup_) popup_->open(view_.items, b->root_x, b->root_y, std::min(width_, height_));
      break;
    }
    default: break;  // errors of requests nobody waits for are dropped
  }
}

result<> xembedIcon::dispatch(std::vector<trayEvent>& out) {
  if (connecting_) {
    auto progress = connecting_->advance();
    if (!progress) return {};
    if (!*progress) return fail(progress->error());
    const int screen = connecting_->screen();
    connecting_.reset();
    if (auto r = connected(std::move(**progress), screen); !r) return r;
  }
  xcb_connection_t* c = conn_.get();
  // In the order they came, before any read since.
  for (auto held = std::move(held_); auto& ev : held) handle(ev.get(), out);
  for (;;) {
    bool progressed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      ownedReply owned(ev);
      handle(ev, out);
      progressed = true;
    }
    if (xcb_connection_has_error(c)) return failf("lost the connection to the X server");
    if (popup_) popup_->poll();
    while (!pending_.empty()) {
      void* reply = nullptr;
      xcb_generic_error_t* err = nullptr;
      if (!xcb_poll_for_reply(c, pending_.front(), &reply, &err)) break;
      std::free(err);
      ownedReply owned(reply);
      pending_.erase(pending_.begin());
      handleReply(reply);
      progressed = true;
    }
    // Reading replies takes whatever else came off the socket too: events
    // then wait in libxcb's queue, where the loop's poll does not see them.
    // A reply handled may also have sent requests whose answers are in.
    if (progressed) continue;
    xcb_generic_event_t* queued = xcb_poll_for_queued_event(c);
    if (!queued) return {};
    ownedReply owned(queued);
    handle(queued, out);
  }
}

}  // namespace mossgrove

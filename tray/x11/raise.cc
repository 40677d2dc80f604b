// Bringing the game's window forward on X11, as pagers and taskbars do.
#include "tray/x11/raise.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <charconv>
#include <vector>

#include "common/x11_connect.h"
#include "common/x11_reply.h"
#include "common/x11_setup.h"

namespace mossgrove {

namespace {

// _NET_ACTIVE_WINDOW's source indication: a pager or taskbar, that is the
// player's own wish, which focus-stealing prevention lets through.
constexpr uint32_t sourcePager = 2;
// More windows than any desktop lists: the work stays bounded whatever a
// window manager claims.
constexpr uint32_t maxWindows = 4096;

// A reply that no longer blocks (the connection settled); null on an error.
template <class Reply, class Cookie>
xcbReply<Reply> take(xcb_connection_t* c, Reply* (*fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                     Cookie cookie) {
  // A request that succeeds leaves e null, which free accepts. For a failed one xcb allocates the
  // error and the caller owns it. It is dropped here, so callers learn only that the reply is
  // null, not why.
  xcb_generic_error_t* e = nullptr;
  xcbReply<Reply> r(fn(c, cookie, &e));
  std::free(e);
  return r;
}

// The server's clock, from the PropertyNotify of an empty change to a
// window of our own.
result<uint32_t> serverTime(cancelContext& ctx, xcb_connection_t* c, xcb_window_t root) {
  // The window is never mapped, so nothing shows on screen, and it goes when the connection
  // closes. Its event mask is set at creation because the property change right after it must
  // already be reported.
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  // Appending zero bytes leaves the property's contents alone, yet the server still sends a
  // PropertyNotify, and that event carries its current time.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  for (;;) {
    // The queue is emptied before each wait. xcb may already have read the event off the socket,
    // and then the descriptor would not turn readable for it and the wait below could last until
    // ctx ends.
    while (xcb_generic_event_t* got = xcb_poll_for_event(c)) {
      xcbReply<xcb_generic_event_t> ev(got);
      if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev.get());
      if (pn->window == w) return pn->time;
    }
    // xcb_poll_for_event gives null both for an empty queue and for a broken connection, so the
    // two are told apart here before waiting again.
    if (int code = xcb_connection_has_error(c)) return fail(Error(connErrorText(code)));
    if (ctx.done()) return fail(ctx.err());
    ctx.wait(xcb_get_file_descriptor(c), POLLIN);
  }
}

}  // namespace

std::optional<uint32_t> tokenTime(std::string_view token) {
  // The last "_TIME" counts, since the free-form part before it may contain the same letters:
  // "a_TIME1_TIME5" gives 5.
  const size_t at = token.rfind("_TIME");
  if (at == token.npos) return std::nullopt;
  const std::string_view digits = token.substr(at + 5);
  uint32_t t = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
  // from_chars stops quietly at the first character that is not a digit, so end must reach the end
  // of the text: "_TIME12x" stops at the x and is refused. A value past 32 bits comes back as an
  // error in ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return t;
}

std::optional<uint32_t> topWindowOf(std::span<const uint32_t> windows, std::span<const std::optional<uint32_t>> pids,
                                    pid_t pid) {
  // Walks down from the top of the stack. The test comes before the decrement, so the body sees
  // size - 1 down to 0, and empty lists end at once without i wrapping. With pids {42, 7, none,
  // 42}, process 42 matches at index 3 and index 0 is never looked at.
  for (size_t i = std::min(windows.size(), pids.size()); i-- > 0;) {
    if (pids[i] && *pids[i] == static_cast<uint32_t>(pid)) return windows[i];
  }
  return std::nullopt;
}

result<std::optional<uint32_t>> raiseWindowOf(pid_t pid, std::optional<uint32_t> time, cancelContext& ctx) {
  int screenNumber = 0;
  auto conn = connectX11Within(ctx, &screenNumber);
  if (!conn) return fail(wrap("connecting to the X server", conn.error()));
  xcb_connection_t* c = conn->get();
  auto screen = setupScreen(xcb_get_setup(c), screenNumber);
  if (!screen) return fail(screen.error());
  const xcb_window_t root = (*screen)->root;

  enum { active, stacking, clientList, wmPid, atomCount };
  static constexpr std::string_view names[atomCount] = {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING",
                                                        "_NET_CLIENT_LIST", "_NET_WM_PID"};
  xcb_intern_atom_cookie_t atomCookies[atomCount];
  // All requests go out before any reply is read, so four names cost one round trip. The 0 has the
  // server create a name it does not know yet, so an atom comes back even if no window manager
  // ever used it.
  for (int i = 0; i < atomCount; ++i) {
    atomCookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(names[i].size()), names[i].data());
  }
  // Every batch of requests is settled under ctx before take reads its replies. Calling take
  // earlier could block in xcb, where ctx cannot end the wait.
  if (auto r = settleX11(ctx, c); !r) return fail(r.error());
  xcb_atom_t atoms[atomCount];
  for (int i = 0; i < atomCount; ++i) {
    auto a = take(c, xcb_intern_atom_reply, atomCookies[i]);
    if (!a) return failf("the X server did not name %s", std::string(names[i]).c_str());
    atoms[i] = a->atom;
  }

  // Bottom to top where the window manager says so; in mapping order else.
  const auto stackCookie = xcb_get_property(c, 0, root, atoms[stacking], XCB_ATOM_WINDOW, 0, maxWindows);
  // Asked for together with the stacking list, so falling back to it needs no further round trip.
  // The length is in 32-bit units, which makes maxWindows a count of windows.
  const auto listCookie = xcb_get_property(c, 0, root, atoms[clientList], XCB_ATOM_WINDOW, 0, maxWindows);
  if (auto r = settleX11(ctx, c); !r) return fail(r.error());
  std::vector<uint32_t> windows;
  // listed and list change together: the tail read below must use the property that filled
  // windows, and work out its offset from that property's reply.
  xcb_atom_t listed = atoms[stacking];
  auto list = take(c, xcb_get_property_reply, stackCookie);
  if (list) windows = property32(list.get(), XCB_ATOM_WINDOW);
  if (windows.empty()) {
    listed = atoms[clientList];
    list = take(c, xcb_get_property_reply, listCookie);
    if (list) windows = property32(list.get(), XCB_ATOM_WINDOW);
  }
  // A longer list is read from its top, where the game's window is likely.
  if (const auto from = windows.empty() ? std::nullopt : tailOffset(list.get(), maxWindows)) {
    // Windows that are not empty prove that list is not null, which is why the condition tests
    // them first. If this second read gets no reply, the part already read stays in use.
    const auto tail = xcb_get_property(c, 0, root, listed, XCB_ATOM_WINDOW, *from, maxWindows);
    if (auto r = settleX11(ctx, c); !r) return fail(r.error());
    if (auto t = take(c, xcb_get_property_reply, tail)) windows = property32(t.get(), XCB_ATOM_WINDOW);
  }
  // An empty optional is a success that found no window; failures to talk to the server return an
  // error instead.
  if (windows.empty()) return std::optional<uint32_t>();

  std::vector<xcb_get_property_cookie_t> pidCookies;
  pidCookies.reserve(windows.size());
  for (uint32_t w : windows) pidCookies.push_back(xcb_get_property(c, 0, w, atoms[wmPid], XCB_ATOM_CARDINAL, 0, 1));
  if (auto r = settleX11(ctx, c); !r) return fail(r.error());
  std::vector<std::optional<uint32_t>> pids;
  pids.reserve(windows.size());
  for (const auto& cookie : pidCookies) {
    // Each window adds exactly one entry, in order, because topWindowOf pairs the two lists by
    // index. A window that has closed meanwhile, or has no process ID, adds nullopt rather than
    // being skipped.
    auto p = take(c, xcb_get_property_reply, cookie);
    const std::vector<uint32_t> v = p ? property32(p.get(), XCB_ATOM_CARDINAL) : std::vector<uint32_t>();
    pids.push_back(v.empty() ? std::nullopt : std::optional<uint32_t>(v[0]));
  }
  const auto window = topWindowOf(windows, pids, pid);
  if (!window) return std::optional<uint32_t>();

  uint32_t when = 0;
  if (time) {
    when = *time;
  } else {
    auto t = serverTime(ctx, c, root);
    if (!t) return fail(wrap("reading the X server's time", t.error()));
    when = *t;
  }
  // Zeroed first, so the data words not set below go out as 0 and not as stray memory.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = *window;
  ev.type = atoms[active];
  ev.data.data32[0] = sourcePager;
  ev.data.data32[1] = when;
  // The event names the game's window but is sent to the root. With these two masks it reaches the
  // client that manages the root's children, the window manager.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  // Seen through before the connection goes.
  if (auto r = settleX11(ctx, c); !r) return fail(r.error());
  // The window returned is the one activation was asked for; the window manager decides whether to
  // follow, and no answer is awaited.
  return window;
}

}  // namespace mossgrove

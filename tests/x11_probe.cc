// A small X client for the end-to-end scripts: compositor selection and monitor names.
//   x11_probe wait-cm          waits (up to 30 s) until a compositing manager owns _NET_WM_CM_S<screen>
//   x11_probe wait-tray        the same for a system tray (_NET_SYSTEM_TRAY_S<screen>)
//   x11_probe wait-root NAME...  waits (up to 30 s, for slow window managers under load) until the root window has all these properties
//   x11_probe set-supported NAME...  sets the root's _NET_SUPPORTED to these atoms, as a window manager would
//   x11_probe make-window X,Y,W,H  maps a window that outlives the probe and prints its id
//   x11_probe set-check WINDOW  names WINDOW the root's _NET_SUPPORTING_WM_CHECK, as a window manager does first
//   x11_probe game-window X,Y,W,H PID  maps a window of process PID, prints its id, lives until its input ends
//   x11_probe monitor-name R   prints the X monitor name under R (x,y,w,h), or nothing
//   x11_probe announce-tray N WINDOW  sends N system tray MANAGER messages naming WINDOW (a storm, or a stray one)
//   x11_probe resize WINDOW W H  sizes WINDOW as a system tray sizes its icons
//   x11_probe fake-tray W H   a system tray that docks icons at W by H and never sizes them again, until killed
//   x11_probe odd-wm N WINDOW  a window manager that lists N windows that do not exist, two whose _NET_WM_PID
//                              is typed oddly, then WINDOW on top, types _NET_CLIENT_LIST oddly, prints
//                              "ready", then "activate 0xID" for each _NET_ACTIVE_WINDOW asked, until killed
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "dock/main.h"
#include "dock/x11_linux.h"

using namespace mossgrove;
using namespace mossgrove::dock;

namespace {

// Waits until the selection (its name with %d for the screen) has an owner.
int waitSelection(const std::string& pattern) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().message().c_str());
    return 1;
  }
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {strf(pattern.c_str(), screenNumber)});
  if (!atoms) return 1;
  const xcb_atom_t sel = atoms->front();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  // Ask for the notification first, then look, so that no change is missed.
  xcb_xfixes_select_selection_input(c, screen->root, sel, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
  bool owned = owner && owner->owner != XCB_NONE;
  free(owner);
  while (!owned) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return 1;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if (ext && (ev->response_type & 0x7F) == ext->first_event + XCB_XFIXES_SELECTION_NOTIFY) owned = true;
      free(ev);
    }
    if (xcb_connection_has_error(c)) return 1;
  }
  return 0;
}

bool rootHas(xcb_connection_t* c, xcb_window_t root, xcb_atom_t a) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
  bool has = r && r->type != XCB_NONE;
  free(r);
  return has;
}

int waitRoot(std::vector<std::string> names) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, names);  // interning makes atoms that do not exist yet
  if (!atoms) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, mask);
  for (;;) {
    bool all = true;
    for (xcb_atom_t a : *atoms) all = all && rootHas(c, screen->root, a);
    if (all) return 0;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) free(ev);
    if (poll(&p, 1, 30000) <= 0 || xcb_connection_has_error(c)) return 1;
  }
}

int setSupported(std::vector<std::string> names) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  names.insert(names.begin(), "_NET_SUPPORTED");
  auto atoms = internNames(c, names);
  if (!atoms) return 1;
  std::vector<xcb_atom_t> list(atoms->begin() + 1, atoms->end());
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, screen->root, atoms->front(),
                                            XCB_ATOM_ATOM, 32, static_cast<uint32_t>(list.size()), list.data());
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  free(e);
  return e ? 1 : 0;
}

// Creates and maps a window at r with a user-given position (the window
// manager keeps it where asked) and the input hint set (it takes the focus).
xcb_window_t mapWindow(xcb_connection_t* c, const rect& r) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(r.X), static_cast<int16_t>(r.Y),
                    static_cast<uint16_t>(r.W), static_cast<uint16_t>(r.H), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  const uint32_t hints[18] = {1 | 2, static_cast<uint32_t>(r.X), static_cast<uint32_t>(r.Y), static_cast<uint32_t>(r.W),
                              static_cast<uint32_t>(r.H)};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const uint32_t wmHints[9] = {1, 1};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);
  xcb_map_window(c, w);
  return w;
}

int makeWindow(const rect& r) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  const xcb_window_t w = mapWindow(c, r);
  // The window stays when this client goes.
  xcb_generic_error_t* e = xcb_request_check(c, xcb_set_close_down_mode_checked(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT));
  if (e) {
    free(e);
    return 1;
  }
  std::printf("0x%x\n", w);
  return 0;
}

// The check window a window manager sets up as it starts, before it lists
// what it supports.
int setCheck(xcb_window_t w) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {"_NET_SUPPORTING_WM_CHECK"});
  if (!atoms) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (xcb_window_t on : {screen->root, w}) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, (*atoms)[0], XCB_ATOM_WINDOW, 32, 1, &w);
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return 0;
}

// A game's window, _NET_WM_PID pid, of a client that lives (and answers
// the window manager's pings) until its input ends.
int gameWindow(const rect& r, uint32_t pid) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {"_NET_WM_PID", "WM_PROTOCOLS", "_NET_WM_PING"});
  if (!atoms) return 1;
  const xcb_window_t w = mapWindow(c, r);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, (*atoms)[0], XCB_ATOM_CARDINAL, 32, 1, &pid);
  const uint32_t protocols[] = {(*atoms)[2]};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, (*atoms)[1], XCB_ATOM_ATOM, 32, 1, protocols);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::printf("0x%x\n", w);
  std::fflush(stdout);
  for (;;) {
    xcb_flush(c);
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE && cm->data.data32[0] == (*atoms)[2]) {
        cm->window = screen->root;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(cm));
      }
      free(ev);
    }
    if (xcb_connection_has_error(c)) return 1;
  }
}

// Sends n MANAGER client messages for _NET_SYSTEM_TRAY_S<screen> to the root
// window, each naming window as the new owner, as a storming or confused
// tray would.
// Sizes window to w by h, as a system tray sizes the icons in it.
int resize(xcb_window_t window, uint32_t w, uint32_t h) {
  auto conn = connectX11(nullptr);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  const uint32_t size[] = {w, h};
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // done before we go
  return 0;
}

// The MANAGER client message a system tray sends the root window when it
// takes the selection, naming owner.
xcb_client_message_event_t managerMessage(const xcb_screen_t* screen, xcb_atom_t selection, xcb_atom_t manager,
                                          xcb_window_t owner) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = screen->root;
  m.type = manager;
  m.data.data32[0] = XCB_CURRENT_TIME;
  m.data.data32[1] = selection;
  m.data.data32[2] = owner;
  return m;
}

// A system tray of the plainest kind: it owns the selection, docks each
// icon that asks at w by h in a window of its own, and leaves their sizes
// to whoever sets them next.
int fakeTray(uint32_t w, uint32_t h) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {strf("_NET_SYSTEM_TRAY_S%d", screenNumber), "MANAGER", "_NET_SYSTEM_TRAY_OPCODE"});
  if (!atoms) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t tray = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, screen->root, 0, 0, 400, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, tray);
  xcb_set_selection_owner(c, tray, (*atoms)[0], XCB_CURRENT_TIME);
  const auto m = managerMessage(screen, (*atoms)[0], (*atoms)[1], tray);
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&m));
  xcb_flush(c);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
    if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE && cm->type == (*atoms)[2] && cm->data.data32[1] == 0) {
      const xcb_window_t icon = cm->data.data32[2];
      xcb_reparent_window(c, icon, tray, 0, 0);
      const uint32_t size[] = {w, h};
      xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
      xcb_map_window(c, icon);
      xcb_flush(c);
    }
    free(ev);
  }
  return 0;
}

// A window manager whose lists and windows are typed as no standard says
// (format 32 with no data, another type), with more windows than a client
// may read at once, the one asked for last.
int oddWm(uint32_t n, xcb_window_t window) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {"_NET_WM_PID", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"});
  if (!atoms) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < n; ++i) list.push_back(0x7e000000u + i);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  for (xcb_atom_t type : {XCB_ATOM_CARDINAL, XCB_ATOM_STRING}) {
    const xcb_window_t w = mapWindow(c, {0, 0, 10, 10});
    // The first says format 32 and holds nothing; the second is a string.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, (*atoms)[0], type, 32, type == XCB_ATOM_STRING, &pid);
    list.push_back(w);
  }
  list.push_back(window);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, (*atoms)[1], XCB_ATOM_WINDOW, 32,
                      static_cast<uint32_t>(list.size()), list.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, (*atoms)[2], XCB_ATOM_CARDINAL, 32, 0, nullptr);
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  free(xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask)));
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
    if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE && cm->type == (*atoms)[3]) {
      std::printf("activate 0x%x\n", cm->window);
      std::fflush(stdout);
    }
    free(ev);
  }
  return 0;
}

int announceTray(long n, xcb_window_t window) {
  int screenNumber = 0;
  auto conn = connectX11(&screenNumber);
  if (!conn) return 1;
  xcb_connection_t* c = conn->get();
  auto atoms = internNames(c, {strf("_NET_SYSTEM_TRAY_S%d", screenNumber), "MANAGER"});
  if (!atoms) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto m = managerMessage(screen, (*atoms)[0], (*atoms)[1], window);
  for (long i = 0; i < n; ++i) {
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&m));
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all of them delivered
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "wait-cm") return waitSelection("_NET_WM_CM_S%d");
  if (cmd == "wait-tray") return waitSelection("_NET_SYSTEM_TRAY_S%d");
  if (cmd == "wait-root") return waitRoot(std::vector<std::string>(argv + 2, argv + argc));
  if (cmd == "set-supported") return setSupported(std::vector<std::string>(argv + 2, argv + argc));
  if (cmd == "make-window" && argc == 3) {
    auto r = parseRect(argv[2]);
    return r ? makeWindow(*r) : 2;
  }
  if (cmd == "set-check" && argc == 3) return setCheck(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
  if (cmd == "game-window" && argc == 4) {
    auto r = parseRect(argv[2]);
    return r ? gameWindow(*r, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0))) : 2;
  }
  if (cmd == "announce-tray" && argc == 4) {
    return announceTray(std::strtol(argv[2], nullptr, 0), static_cast<xcb_window_t>(std::strtoul(argv[3], nullptr, 0)));
  }
  if (cmd == "odd-wm" && argc == 4) {
    return oddWm(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                 static_cast<xcb_window_t>(std::strtoul(argv[3], nullptr, 0)));
  }
  if (cmd == "fake-tray" && argc == 4) {
    return fakeTray(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                    static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
  }
  if (cmd == "resize" && argc == 5) {
    return resize(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)),
                  static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)),
                  static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)));
  }
  if (cmd == "monitor-name" && argc == 3) {
    auto r = parseRect(argv[2]);
    if (!r) return 2;
    std::printf("%s\n", x11MonitorName(*r).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: x11_probe wait-cm | wait-tray | monitor-name x,y,w,h\n");
  return 2;
}

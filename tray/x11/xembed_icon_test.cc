// Scaling the icon for a system tray's slot; events read while the view
// changes, against a real X server.
#include "tray/x11/xembed_icon.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error.h"

namespace mossgrove {
namespace {

// A 4x4 pixmap: the left half opaque red, the right half clear.
pixmap halves() {
  pixmap p{4, 4, {}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (x < 2) p.argb.insert(p.argb.end(), {255, 255, 0, 0});
      else p.argb.insert(p.argb.end(), {0, 9, 9, 9});  // colour under zero alpha must not show
    }
  }
  return p;
}

TEST(ScaledIcon, DownUpAndAcross) {
  const pixmap p = halves();
  struct {
    int size;
    std::vector<uint32_t> want;
  } cases[] = {
      {2, {0xFFFF0000, 0, 0xFFFF0000, 0}},
      {1, {0x80800000}},  // half covered: premultiplied, rounded
      {4, {0xFFFF0000, 0xFFFF0000, 0, 0, 0xFFFF0000, 0xFFFF0000, 0, 0,  //
           0xFFFF0000, 0xFFFF0000, 0, 0, 0xFFFF0000, 0xFFFF0000, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(scaledIcon(p, c.size), c.want) << c.size;
  // Up: pixels repeat, edges stay hard.
  const auto up = scaledIcon(p, 8);
  EXPECT_EQ(up[3], 0xFFFF0000u);
  EXPECT_EQ(up[4], 0u);
  // The built-in icon at panel sizes: a rounded corner, the middle opaque.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    const auto px = scaledIcon(builtinPixmap(), size);
    ASSERT_EQ(px.size(), static_cast<size_t>(size * size));
    EXPECT_LT(px[0] >> 24, 255u) << size;
    EXPECT_EQ(px[static_cast<size_t>(size * size / 2 + size / 2)] >> 24, 255u) << size;
  }
}

// Xvfb on a display it picks, for as long as the test runs; skips the
// test where there is none.
class xvfb {
 public:
  xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[16] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (pid_ != 0 && poll(&p, 1, 20000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0) {
      display_ = strf(":%d", std::atoi(buf));
    }
    // Kept open: the server may write the line's end later, and would die
    // of SIGPIPE.
    displayFd_ = fds[0];
  }
  ~xvfb() {
    close(displayFd_);
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  int displayFd_ = -1;
  std::string display_;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

// Lets the icon run until done() says so (5 s at most).
template <typename Done>
bool runIcon(xembedIcon& icon, Done done) {
  std::vector<trayEvent> out;
  for (int i = 0; i < 500 && !done(); ++i) {
    pollfd p = icon.pollEntry();
    poll(&p, 1, 10);
    if (!icon.dispatch(out)) return false;
  }
  return done();
}

// The tray goes while the icon's name changes: the change's write takes the
// tray's end off the socket, and the icon must still see it.
TEST(XembedIcon, EventsReadWhileTheViewChangesAreNotLost) {
  xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
  // The system tray: owns the selection, docks what asks.
  xcb_connection_t* tray = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(tray), 0) << x.display();
  setenv("DISPLAY", x.display().c_str(), 1);
  auto icon = xembedIcon::open("Keepers of Mossgrove", halves());
  ASSERT_TRUE(icon) << icon.error().message();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(tray)).data;
  const xcb_window_t manager = xcb_generate_id(tray);
  xcb_create_window(tray, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 100, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(tray, manager);
  xcb_set_selection_owner(tray, manager, atom(tray, "_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
  const xcb_atom_t opcode = atom(tray, "_NET_SYSTEM_TRAY_OPCODE");
  auto docked = [&] {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(tray)) {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE && m->type == opcode && m->data.data32[1] == 0) {
        xcb_reparent_window(tray, m->data.data32[2], manager, 0, 0);
        xcb_map_window(tray, m->data.data32[2]);
        xcb_flush(tray);
      }
      std::free(ev);
    }
    return (*icon)->docked();
  };
  ASSERT_TRUE(runIcon(**icon, docked));

  xcb_destroy_window(tray, manager);
  std::free(xcb_get_input_focus_reply(tray, xcb_get_input_focus(tray), nullptr));
  pollfd p = (*icon)->pollEntry();
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // the tray's end has reached the icon's socket
  view v;
  v.tooltip = "Level 2";
  (*icon)->setView(v);
  // Either the descriptor still says so, or the icon holds it for the loop.
  p.revents = 0;
  EXPECT_TRUE(poll(&p, 1, 0) == 1 || (*icon)->holding());
  std::vector<trayEvent> out;
  ASSERT_TRUE((*icon)->dispatch(out));
  EXPECT_FALSE((*icon)->docked());
  xcb_disconnect(tray);
}

}  // namespace
}  // namespace mossgrove

// The icon in an X11 system tray (XEmbed), for desktops without a
// StatusNotifierItem host: docking, drawing, clicks, and a tray that restarts.
#pragma once

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/x11_connect.h"
#include "tray/icon.h"
#include "tray/x11/menu_popup.h"
#include "tray/model.h"
#include "tray/tray.h"

namespace mossgrove {

// The icon scaled to size x size: premultiplied ARGB32 words (0xAARRGGBB),
// rows top to bottom. Down by averaging what each pixel covers, up by
// repeating pixels, so that edges stay sharp.
std::vector<uint32_t> scaledIcon(const pixmap& p, int size);

class xembedIcon {
 public:
  // Starts connecting to the display; the connection, and then the look
  // for the system tray, go on in dispatch. Nothing waits for the server.
  static result<std::unique_ptr<xembedIcon>> open(const std::string& title, pixmap icon);
  ~xembedIcon();
  xembedIcon(const xembedIcon&) = delete;
  xembedIcon& operator=(const xembedIcon&) = delete;

  pollfd pollEntry() const;
  // Handles what has arrived: a left click is iconActivated in out. Fails
  // once the X connection is gone.
  result<> dispatch(std::vector<trayEvent>& out);
  // Whether the icon should be in the system tray at all (not while a
  // StatusNotifierItem host shows it).
  void setWanted(bool wanted);
  // Whether a system tray holds the icon now.
  bool docked() const { return docked_; }
  // The menu a right click opens, and the text shown on hover.
  void setView(const view& v);
  // Whether events are held for dispatch: libxcb reads whatever the server
  // has sent whenever it writes, so a call made outside dispatch (setView,
  // setWanted) can take events off the socket, and then the descriptor
  // does not say they are there. The loop dispatches at once instead.
  bool holding() const { return !held_.empty(); }

 private:
  enum class step { interning, findingTray, readingVisual, idle };
  xembedIcon(pendingX11 connecting, std::string title, pixmap icon)
      : connecting_(std::move(connecting)), title_(std::move(title)), icon_(std::move(icon)) {}
  result<> connected(xcbConn conn, int screenNumber);
  void send();
  void askOwner();
  void dock(uint32_t visual);
  void undock();
  void draw();
  void name();
  void handle(xcb_generic_event_t* ev, std::vector<trayEvent>& out);
  void handleReply(void* reply);
  void hold();

  std::optional<pendingX11> connecting_;
  xcbConn conn_;
  const xcb_screen_t* screen_ = nullptr;
  std::string title_;
  pixmap icon_;
  step step_ = step::interning;
  std::vector<unsigned> pending_;  // sequence numbers whose replies we wait for
  std::vector<uint32_t> atoms_;
  uint32_t manager_ = 0, window_ = 0, colormap_ = 0;
  pixelFormat format_;                     // the icon window's
  std::optional<pixelFormat> rootFormat_;  // the screen's
  uint16_t width_ = 0, height_ = 0;
  bool wanted_ = true, docked_ = false;
  view view_;
  std::unique_ptr<menuPopup> popup_;
  struct freeEvent {
    void operator()(xcb_generic_event_t* e) const { std::free(e); }
  };
  std::vector<std::unique_ptr<xcb_generic_event_t, freeEvent>> held_;
};

}  // namespace mossgrove

// The StatusNotifierItem object at /StatusNotifierItem: the icon, the title,
// the tooltip and activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "tray/bus/exported.h"
#include "tray/icon.h"
#include "tray/tray.h"

namespace mossgrove {

class statusItem : public busInterfaceObject {
 public:
  // Publishes the object under iface; activations are appended to events.
  static result<std::unique_ptr<statusItem>> publish(busWire& wire, const std::string& iface, std::string title,
                                                     pixmap icon, std::string toolTip,
                                                     std::vector<trayEvent>& events);
  // The tables it serves, which its introspection document describes.
  static const busInterfaceSpec& table();
  statusItem(const statusItem&) = delete;
  statusItem& operator=(const statusItem&) = delete;

  // Changes the tooltip and tells the hosts, both ways they listen.
  result<> setToolTip(const std::string& text);
  // The same object under another interface (a watcher of the other prefix).
  result<> moveTo(const std::string& iface);

 protected:
  const std::string& interfaceName() const override { return iface_; }
  const busInterfaceSpec& spec() const override { return table(); }
  const std::string& document() const override { return document_; }

 private:
  statusItem(busWire& wire, const std::string& iface, std::string title, pixmap icon, std::string toolTip,
             std::vector<trayEvent>& events);

  busWire& wire_;
  std::string iface_, title_, toolTip_, document_;
  pixmap icon_;
  std::vector<trayEvent>* events_;
  busWire::publication published_;
};

}  // namespace mossgrove

// The StatusNotifierItem object at /StatusNotifierItem: the icon, the title,
// the tooltip and activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "tray/bus.h"
#include "tray/icon.h"
#include "tray/tray.h"

namespace mossgrove {

class statusItem {
 public:
  // Publishes the object under iface; activations are appended to events.
  static result<std::unique_ptr<statusItem>> publish(sd_bus* bus, const std::string& iface, std::string title,
                                                     pixmap icon, std::string toolTip,
                                                     std::vector<trayEvent>& events);
  // The two tables it serves (properties, methods), which its introspection
  // document describes.
  using tables = std::pair<const sd_bus_vtable*, const sd_bus_vtable*>;
  static tables vtables();
  statusItem(const statusItem&) = delete;
  statusItem& operator=(const statusItem&) = delete;

  // Changes the tooltip and tells the hosts, both ways they listen.
  result<> setToolTip(const std::string& text);
  // The same object under another interface (a watcher of the other
  // prefix): the old export goes first, as the two share the path.
  result<> moveTo(const std::string& iface);

 private:
  statusItem(sd_bus* bus, const std::string& iface, std::string title, pixmap icon, std::string toolTip,
             std::vector<trayEvent>& events);
  int getProperty(const char* property, sd_bus_message* reply, sd_bus_error*);
  int onActivate(sd_bus_message* m, sd_bus_error*);
  int onIgnored(sd_bus_message* m, sd_bus_error*);
  int onObject(sd_bus_message* m, sd_bus_error*);
  // Exports this object under iface_.
  result<> exportObject();

  sd_bus* bus_;
  std::string iface_, title_, toolTip_, document_;
  pixmap icon_;
  std::vector<trayEvent>* events_;
  publishedObject object_;
};

}  // namespace mossgrove

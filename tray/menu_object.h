// The dbusmenu object at /MenuBar: it owns the view it serves and the
// layout revision, answers layout and property queries, and turns clicks
// into events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "tray/bus.h"
#include "tray/model.h"
#include "tray/tray.h"

namespace mossgrove {

using propValue = std::variant<std::string, bool>;
using propMap = std::vector<std::pair<std::string, propValue>>;
// The dbusmenu properties of one item.
propMap itemProperties(const menuItem& it);

class menuObject {
 public:
  // Publishes the object serving initial; clicks are appended to events.
  static result<std::unique_ptr<menuObject>> publish(sd_bus* bus, const view& initial,
                                                     std::vector<trayEvent>& events);
  // The two tables it serves (properties, methods), which its introspection
  // document describes.
  using tables = std::pair<const sd_bus_vtable*, const sd_bus_vtable*>;
  static tables vtables();
  menuObject(const menuObject&) = delete;
  menuObject& operator=(const menuObject&) = delete;

  // Serves v from now on; a new layout gets a new revision and LayoutUpdated.
  result<> update(const view& v);
  uint32_t revision() const { return revision_; }

 private:
  menuObject(sd_bus* bus, const view& initial, std::vector<trayEvent>& events)
      : bus_(bus), view_(initial), events_(&events) {}
  // Entry properties; none for an id the view lacks.
  std::optional<propMap> properties(itemID id) const;
  int getProperty(const char* property, sd_bus_message* reply, sd_bus_error*);
  int onGetLayout(sd_bus_message* m, sd_bus_error* e);
  int onGetGroupProperties(sd_bus_message* m, sd_bus_error* e);
  int onGetProperty(sd_bus_message* m, sd_bus_error* e);
  int onEvent(sd_bus_message* m, sd_bus_error* e);
  int onEventGroup(sd_bus_message* m, sd_bus_error* e);
  int onAboutToShow(sd_bus_message* m, sd_bus_error* e);
  int onAboutToShowGroup(sd_bus_message* m, sd_bus_error* e);
  int onObject(sd_bus_message* m, sd_bus_error* e);

  sd_bus* bus_;
  view view_;
  uint32_t revision_ = 1;
  std::vector<trayEvent>* events_;
  publishedObject object_;
};

}  // namespace mossgrove

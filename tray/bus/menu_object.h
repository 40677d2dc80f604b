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
#include "tray/bus/exported.h"
#include "tray/model.h"
#include "tray/tray.h"

namespace mossgrove {

using propValue = std::variant<std::string, bool, int32_t>;
using propMap = std::vector<std::pair<std::string, propValue>>;
// The dbusmenu properties of one item.
propMap itemProperties(const menuItem& it);

class menuObject : public busInterfaceObject {
 public:
  // Publishes the object serving initial; clicks are appended to events.
  static result<std::unique_ptr<menuObject>> publish(busWire& wire, const view& initial,
                                                     std::vector<trayEvent>& events);
  // The tables it serves, which its introspection document describes.
  static const busInterfaceSpec& table();
  menuObject(const menuObject&) = delete;
  menuObject& operator=(const menuObject&) = delete;

  // Serves v from now on; a new layout gets a new revision and LayoutUpdated.
  result<> update(const view& v);
  uint32_t revision() const { return revision_; }

 protected:
  const std::string& interfaceName() const override;
  const busInterfaceSpec& spec() const override { return table(); }
  const std::string& document() const override;

 private:
  menuObject(busWire& wire, const view& initial, std::vector<trayEvent>& events)
      : wire_(wire), view_(initial), events_(&events) {}
  // Entry properties; none for an id the view lacks.
  std::optional<propMap> properties(itemID id) const;
  busMessage getLayout(const busMessage& call) const;
  busMessage getGroupProperties(const busMessage& call) const;
  busMessage getProperty(const busMessage& call) const;
  busMessage eventGroup(const busMessage& call);

  busWire& wire_;
  view view_;
  uint32_t revision_ = 1;
  std::vector<trayEvent>* events_;
  busWire::publication published_;
};

}  // namespace mossgrove

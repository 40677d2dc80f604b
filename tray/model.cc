// The tray's menu model.
#include "tray/model.h"

namespace mossgrove {

std::optional<menuItem> view::item(itemID id) const {
  for (const auto& it : items) {
    if (it.id == id) return it;
  }
  return std::nullopt;
}

std::vector<menuItem> model::gameItems(bool enabled) const {
  return {
      {itemOpenPanel, "Open adventure panel", enabled, false},
      {itemSettings, "Settings", enabled, false},
      {itemToggleStrip, stripVisible ? "Hide strip" : "Show strip", enabled, false},
      {itemResetPosition, "Reset strip position", enabled, false},
      {itemSeparator, "", false, true},
      {itemRestart, "Restart game", true, false},
      {itemQuit, "Quit", true, false},
  };
}

mossgrove::view model::view() const {
  switch (state) {
    case gameState::notResponding: {
      mossgrove::view v{title + " is not responding",
                        {{itemStatus, "Game is not responding", false, false}, {itemStatusSeparator, "", false, true}}};
      auto game = gameItems(false);
      v.items.insert(v.items.end(), game.begin(), game.end());
      return v;
    }
    case gameState::stopped:
      return {title + " stopped unexpectedly", {{itemRestart, "Restart game", true, false}, {itemClose, "Close", true, false}}};
    default:
      return {tooltip.empty() ? title : tooltip, gameItems(true)};
  }
}

}  // namespace mossgrove

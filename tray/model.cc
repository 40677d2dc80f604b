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
      {itemOpenPanel, words[text::openPanel], enabled, false},
      {itemSettings, words[text::settings], enabled, false},
      {itemToggleStrip, words[stripVisible ? text::hideStrip : text::showStrip], enabled, false},
      {itemResetPosition, words[text::resetPosition], enabled, false},
      {itemSeparator, "", false, true},
      {itemRestart, words[text::restart], true, false},
      {itemQuit, words[text::quit], true, false},
  };
}

mossgrove::view model::view() const {
  switch (state) {
    case gameState::notResponding: {
      mossgrove::view v{words.with(text::notResponding, title),
                        {{itemStatus, words[text::statusNotResponding], false, false},
                         {itemStatusSeparator, "", false, true}}};
      auto game = gameItems(false);
      v.items.insert(v.items.end(), game.begin(), game.end());
      return v;
    }
    case gameState::stopped:
      return {words.with(text::stopped, title),
              {{itemRestart, words[text::restart], true, false}, {itemClose, words[text::close], true, false}}};
    default:
      return {tooltip.empty() ? title : tooltip, gameItems(true)};
  }
}

}  // namespace mossgrove

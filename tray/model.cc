// The tray's menu model.
#include "tray/model.h"

#include <algorithm>

namespace mossgrove {

// Turns the state of the game into the menu and its headline text. view() chooses by state: a
// stopped game leaves restart and close, one not responding gets a status line above its disabled
// controls, and otherwise gameItems() gives the full list. item() finds an entry of such a view by
// id and returns a copy.
std::optional<menuItem> view::item(itemID id) const {
  for (const auto& it : items) {
    if (it.id == id) return it;
  }
  return std::nullopt;
}

namespace {

menuItem entry(itemID id, const texts& words, text t, bool enabled) {
  // Built once and kept; the last field gets its label only where words differs from it.
  static const texts english;
  return {id, words[t], enabled, false, words[t] == english[t] ? "" : english[t]};
}

menuItem separator(itemID id) { return {id, "", false, true}; }

}  // namespace

std::vector<menuItem> model::gameItems(bool enabled) const {
  std::vector<menuItem> items;
  const auto control = [&](itemID id, text t) {
    if (std::find(hidden.begin(), hidden.end(), id) == hidden.end()) items.push_back(entry(id, words, t, enabled));
  };
  control(itemOpenPanel, text::openPanel);
  control(itemSettings, text::settings);
  control(itemToggleStrip, stripVisible ? text::hideStrip : text::showStrip);
  control(itemResetPosition, text::resetPosition);
  for (size_t i = 0; i < own.size(); ++i) {
    // Skipped entries still use up their number, so own[1] stays itemOwnFirst + 1 while own[0] is
    // hidden, and the ids of shown entries do not shift.
    if (!own[i].visible) continue;
    menuItem it(itemOwnFirst + static_cast<itemID>(i), own[i].label, enabled && own[i].enabled, false);
    it.checked = own[i].checked;
    items.push_back(std::move(it));
  }
  // No divider at the top when every entry above it is hidden.
  if (!items.empty()) items.push_back(separator(itemSeparator));
  items.push_back(entry(itemRestart, words, text::restart, true));
  items.push_back(entry(itemQuit, words, text::quit, true));
  return items;
}

mossgrove::view model::view() const {
  switch (state) {
    case gameState::notResponding: {
      mossgrove::view v{words.with(text::notResponding, title),
                        {entry(itemStatus, words, text::statusNotResponding, false), separator(itemStatusSeparator)}};
      auto game = gameItems(false);
      v.items.insert(v.items.end(), game.begin(), game.end());
      return v;
    }
    case gameState::stopped:
      return {words.with(text::stopped, title),
              {entry(itemRestart, words, text::restart, true), entry(itemClose, words, text::close, true)}};
    default:
      return {tooltip.empty() ? title : tooltip, gameItems(true)};
  }
}

}  // namespace mossgrove

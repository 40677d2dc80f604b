// The tray's menu model.
#include "tray/model.h"

namespace mossgrove {

std::optional<menuItem> view::item(itemID id) const {
  for (const auto& it : items) {
    if (it.id == id) return it;
  }
  return std::nullopt;
}

namespace {

menuItem entry(itemID id, const texts& words, text t, bool enabled) {
  static const texts english;
  return {id, words[t], enabled, false, words[t] == english[t] ? "" : english[t]};
}

menuItem separator(itemID id) { return {id, "", false, true}; }

}  // namespace

std::vector<menuItem> model::gameItems(bool enabled) const {
  return {
      entry(itemOpenPanel, words, text::openPanel, enabled),
      entry(itemSettings, words, text::settings, enabled),
      entry(itemToggleStrip, words, stripVisible ? text::hideStrip : text::showStrip, enabled),
      entry(itemResetPosition, words, text::resetPosition, enabled),
      separator(itemSeparator),
      entry(itemRestart, words, text::restart, true),
      entry(itemQuit, words, text::quit, true),
  };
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

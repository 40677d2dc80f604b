// The tray's menu model: what the tooltip and menu show for each game state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tray/texts.h"

namespace mossgrove {

// Menu item ids 1 to 10, the game's own entries from 11; 0 is the menu's
// root on the bus.
using itemID = int32_t;
inline constexpr itemID itemStatus = 1, itemStatusSeparator = 2, itemOpenPanel = 3, itemSettings = 4,
                        itemToggleStrip = 5, itemResetPosition = 6, itemSeparator = 7, itemRestart = 8,
                        itemQuit = 9, itemClose = 10, itemOwnFirst = 11;
inline constexpr size_t maxOwnEntries = 8;

struct menuItem {
  menuItem() = default;
  menuItem(itemID i, std::string l, bool e, bool s, std::string f = "")
      : id(i), label(std::move(l)), enabled(e), separator(s), fallback(std::move(f)) {}

  itemID id = 0;
  std::string label;  // empty for separators
  bool enabled = false;
  bool separator = false;
  // The English label, for a menu whose font lacks the label's script.
  std::string fallback;
  // A check mark's state; none for an entry that is not one.
  std::optional<bool> checked;
  bool operator==(const menuItem&) const = default;
};

// An entry of the game's own: its identifier comes back as "command ID".
struct ownEntry {
  std::string id, label;
  bool enabled = true, visible = true;
  std::optional<bool> checked;  // a check mark once the game sets one
  bool operator==(const ownEntry&) const = default;
};

// What the tray shows; a value, never changed once built.
struct view {
  std::string tooltip;
  std::vector<menuItem> items;

  // The first item with that id, if any.
  std::optional<menuItem> item(itemID id) const;
  bool operator==(const view&) const = default;
};

enum class gameState { running, notResponding, stopped };

struct model {
  std::string title;
  std::string tooltip;  // set by the game; empty means none
  bool stripVisible = true;
  gameState state = gameState::running;
  texts words;  // the player's language, or the game's own labels
  std::vector<ownEntry> own;          // shown after the fixed controls, ids from 11
  std::vector<itemID> hidden;         // fixed controls (3 to 6) the game does not use

  // The game items: the controls (3 to 6) not hidden and the game's own
  // entries, enabled as asked and by their own state, then Restart game
  // and Quit.
  std::vector<menuItem> gameItems(bool enabled) const;
  mossgrove::view view() const;
  bool operator==(const model&) const = default;
};

}  // namespace mossgrove

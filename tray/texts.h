// The tray's own words: the menu's fixed entries, the tooltips it composes
// and the notification's action, in the player's language or the game's.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace mossgrove {

enum class text : size_t {
  openPanel,
  settings,
  showStrip,
  hideStrip,
  resetPosition,
  restart,
  quit,
  close,
  statusNotResponding,  // the menu's status line
  notResponding,        // the tooltip; {title} is the game's title
  stopped,              // the tooltip; {title} likewise
  notificationOpen,     // a notification's action
  count,
};

class texts {
 public:
  // English.
  texts();
  // The texts of the language locale names (as LC_MESSAGES does:
  // "de_DE.UTF-8"), English for one we do not have.
  static texts forLocale(std::string_view locale);
  // The locale that names the player's language: LC_ALL, else LC_MESSAGES,
  // else LANG, the first that is set and not empty.
  static std::string localeFromEnv();

  const std::string& operator[](text t) const { return s_[static_cast<size_t>(t)]; }
  void set(text t, std::string s) { s_[static_cast<size_t>(t)] = std::move(s); }
  // The text with {title} replaced by title.
  std::string with(text t, std::string_view title) const;
  bool operator==(const texts&) const = default;

  // The flag that sets each text, for the command line.
  static const char* flagName(text t);

 private:
  std::array<std::string, static_cast<size_t>(text::count)> s_;
};

}  // namespace mossgrove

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

// The most bytes of any text the tray shows: the title, tooltips (the
// composed ones too, {title} and all), labels and notification titles; a
// longer one is cut at a character boundary. Notification bodies may hold
// four times as much.
inline constexpr size_t maxTextBytes = 4096;
inline constexpr size_t maxBodyBytes = 4 * maxTextBytes;

// Text from outside made fit for the bus (valid UTF-8, no NUL) and cut to max.
std::string shownText(std::string_view s, size_t max = maxTextBytes);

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
  // The text with {title} replaced by title, at most maxTextBytes long.
  std::string with(text t, std::string_view title) const;
  bool operator==(const texts&) const = default;

  // The flag that sets each text, for the command line.
  static const char* flagName(text t);

 private:
  std::array<std::string, static_cast<size_t>(text::count)> s_;
};

}  // namespace mossgrove

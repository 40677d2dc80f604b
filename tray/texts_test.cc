// The player's language from the locale, and the title put into the texts.
#include "tray/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mossgrove {
namespace {

// The rows fix how much of a locale counts. Encoding, modifier and mostly the territory are
// ignored ("de_AT@euro" is German), yet "zh_SG" is Chinese while "zh_TW" falls back to English,
// and "dee" must not match on its first two letters.
TEST(Texts, LanguageOfTheLocale) {
  struct {
    const char* locale;
    const char* quit;
  } cases[] = {
      {"", "Quit"},           {"C", "Quit"},          {"C.UTF-8", "Quit"},       {"POSIX", "Quit"},
      {"en_GB.UTF-8", "Quit"}, {"de_DE.UTF-8", "Beenden"}, {"de_AT@euro", "Beenden"}, {"de", "Beenden"},
      {"fr_CA.UTF-8", "Quitter"}, {"es_MX", "Salir"},    {"pt_BR.UTF-8", "Sair"},   {"pt_PT.UTF-8", "Sair"},
      {"it_IT", "Esci"},      {"pl_PL.UTF-8", "Wyjdź"}, {"ru_RU.UTF-8", "Выйти"},  {"tr_TR.UTF-8", "Çık"},
      {"zh_CN.UTF-8", "退出"}, {"zh_SG", "退出"},        {"zh_TW.UTF-8", "Quit"},   {"ja_JP.UTF-8", "終了"},
      {"nl_NL.UTF-8", "Quit"}, {"dee", "Quit"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts::forLocale(c.locale)[text::quit], c.quit) << c.locale;
}

// Every language has every text, and the composed ones keep their title.
TEST(Texts, EveryLanguageWhole) {
  // This list is kept by hand: a language left out of it is not checked for gaps.
  for (const char* l : {"de", "fr", "es", "pt_BR", "it", "pl", "ru", "tr", "zh_CN", "ja"}) {
    const texts t = texts::forLocale(l);
    // An unknown locale gives English, which would pass the checks below, so it is ruled out
    // first.
    EXPECT_NE(t, texts()) << l;
    for (size_t i = 0; i < static_cast<size_t>(text::count); ++i) {
      const text k = static_cast<text>(i);
      EXPECT_FALSE(t[k].empty()) << l << " " << texts::flagName(k);
      const bool composed = k == text::notResponding || k == text::stopped;
      EXPECT_EQ(t[k].find("{title}") != std::string::npos, composed) << l << " " << texts::flagName(k);
    }
  }
  EXPECT_EQ(texts::forLocale("de").with(text::notResponding, "Keepers"), "Keepers reagiert nicht");
  texts own;
  // The title itself contains the placeholder: both places are filled, and what was put in is not
  // searched again.
  own.set(text::stopped, "{title} fell asleep; {title} may wake");
  EXPECT_EQ(own.with(text::stopped, "K{title}"), "K{title} fell asleep; K{title} may wake");
}

TEST(Texts, ComposedTextsAreBounded) {
  // A 10 KB title in a text of 10,000 marks: both fit a command line, and
  // expanded whole they would be 100 MB.
  texts own;
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "{title}";
  own.set(text::stopped, many);
  const std::string title(10000, 'K');
  const std::string got = own.with(text::stopped, title);
  EXPECT_EQ(got, title.substr(0, maxTextBytes));
  // Cut at a character boundary: a two-byte letter across the bound goes whole.
  own.set(text::stopped, std::string(maxTextBytes - 1, 'a') + "{title}");
  EXPECT_EQ(own.with(text::stopped, "\u00e9t\u00e9"), std::string(maxTextBytes - 1, 'a'));
  EXPECT_EQ(shownText(std::string(maxTextBytes + 9, 'x')).size(), maxTextBytes);
  EXPECT_EQ(shownText(std::string_view("a\0b\xff", 4)), "a\ufffdb\ufffd");
}

TEST(Texts, LocaleFromTheEnvironment) {
  // The values are copied because setenv may invalidate what getenv returned; had tells an unset
  // variable from an empty one.
  struct saved {
    const char* name;
    std::string value;
    bool had;
  } vars[] = {{"LC_ALL", "", false}, {"LC_MESSAGES", "", false}, {"LANG", "", false}};
  for (auto& v : vars) {
    if (const char* old = std::getenv(v.name)) v.value = old, v.had = true;
  }
  setenv("LANG", "fr_FR.UTF-8", 1);
  // Set but empty must count as unset, so LANG decides.
  setenv("LC_MESSAGES", "", 1);
  unsetenv("LC_ALL");
  EXPECT_EQ(texts::localeFromEnv(), "fr_FR.UTF-8");
  setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  EXPECT_EQ(texts::localeFromEnv(), "ja_JP.UTF-8");
  // "C" names no language but is not empty, so it still wins over Japanese.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(texts::localeFromEnv(), "C");
  for (auto& v : vars) {
    if (v.had) setenv(v.name, v.value.c_str(), 1); else unsetenv(v.name);
  }
}

}  // namespace
}  // namespace mossgrove

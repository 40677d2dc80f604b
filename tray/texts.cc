// The tray's words in the languages players use most, compiled in.
#include "tray/texts.h"

#include <algorithm>
#include <cstdlib>

#include "common/text.h"

namespace mossgrove {

namespace {

// Chooses the tray's wording from tables compiled into the program. localeFromEnv() finds the
// locale, forLocale() cuts it down to a language and picks one row, and with() puts a title into a
// chosen text. A texts object starts out in English, so a locale with no row simply leaves it that
// way. The rows and flagNames are indexed by enum text and must keep its order.
constexpr size_t n = static_cast<size_t>(text::count);
using row = std::array<const char*, n>;

// A row with too few words still compiles and leaves null pointers at its end, so a new text needs
// an entry in each language.
struct language {
  const char* code;  // "de", or "pt_BR" where the territory matters
  row words;
};

// In the order of enum text.
constexpr row english = {"Open adventure panel", "Settings", "Show strip", "Hide strip", "Reset strip position",
                         "Restart game", "Quit", "Close", "Game is not responding", "{title} is not responding",
                         "{title} stopped unexpectedly", "Open"};

// rowFor() reaches pt_BR and zh_CN by position, 3 and 8 counted from 0; a row put in before them
// shifts both.
constexpr language languages[] = {
    {"de", {"Abenteuer-Panel öffnen", "Einstellungen", "Leiste zeigen", "Leiste ausblenden",
            "Leistenposition zurücksetzen", "Spiel neu starten", "Beenden", "Schließen", "Spiel reagiert nicht",
            "{title} reagiert nicht", "{title} wurde unerwartet beendet", "Öffnen"}},
    {"fr", {"Ouvrir le panneau d'aventure", "Paramètres", "Afficher la barre", "Masquer la barre",
            "Replacer la barre", "Relancer le jeu", "Quitter", "Fermer", "Le jeu ne répond pas",
            "{title} ne répond pas", "{title} s'est arrêté de façon inattendue", "Ouvrir"}},
    {"es", {"Abrir panel de aventura", "Ajustes", "Mostrar barra", "Ocultar barra", "Recolocar la barra",
            "Reiniciar juego", "Salir", "Cerrar", "El juego no responde", "{title} no responde",
            "{title} se detuvo inesperadamente", "Abrir"}},
    {"pt_BR", {"Abrir painel de aventura", "Configurações", "Mostrar barra", "Ocultar barra",
               "Redefinir posição da barra", "Reiniciar jogo", "Sair", "Fechar", "O jogo não está respondendo",
               "{title} não está respondendo", "{title} parou inesperadamente", "Abrir"}},
    {"it", {"Apri pannello avventura", "Impostazioni", "Mostra barra", "Nascondi barra",
            "Ripristina posizione barra", "Riavvia gioco", "Esci", "Chiudi", "Il gioco non risponde",
            "{title} non risponde", "{title} si è chiuso inaspettatamente", "Apri"}},
    {"pl", {"Otwórz panel przygody", "Ustawienia", "Pokaż pasek", "Ukryj pasek", "Przywróć pozycję paska",
            "Uruchom grę ponownie", "Wyjdź", "Zamknij", "Gra nie odpowiada", "{title} nie odpowiada",
            "{title}: nieoczekiwane zatrzymanie", "Otwórz"}},
    {"ru", {"Открыть панель приключений", "Настройки", "Показать полосу", "Скрыть полосу",
            "Вернуть полосу на место", "Перезапустить игру", "Выйти", "Закрыть", "Игра не отвечает",
            "{title} не отвечает", "{title}: неожиданная остановка", "Открыть"}},
    {"tr", {"Macera panelini aç", "Ayarlar", "Şeridi göster", "Şeridi gizle", "Şerit konumunu sıfırla",
            "Oyunu yeniden başlat", "Çık", "Kapat", "Oyun yanıt vermiyor", "{title} yanıt vermiyor",
            "{title} beklenmedik şekilde durdu", "Aç"}},
    {"zh_CN", {"打开冒险面板", "设置", "显示横条", "隐藏横条", "重置横条位置", "重新启动游戏", "退出", "关闭",
               "游戏未响应", "{title} 未响应", "{title} 意外停止", "打开"}},
    {"ja", {"冒険パネルを開く", "設定", "ストリップを表示", "ストリップを隠す", "ストリップの位置をリセット",
            "ゲームを再起動", "終了", "閉じる", "ゲームが応答していません", "{title} が応答していません",
            "{title} が予期せず停止しました", "開く"}},
};

constexpr const char* flagNames[n] = {
    "label-open-panel", "label-settings",        "label-show-strip", "label-hide-strip",
    "label-reset-position", "label-restart",     "label-quit",       "label-close",
    "label-not-responding", "text-not-responding", "text-stopped",   "label-notification-open",
};

// "de_DE.UTF-8@euro" as "de" and "DE".
void split(std::string_view locale, std::string_view& lang, std::string_view& territory) {
  // With neither mark found, substr gets npos and keeps the whole string. The results are views
  // into the caller's locale and last only as long as it does.
  locale = locale.substr(0, locale.find_first_of(".@"));
  const size_t us = locale.find('_');
  lang = locale.substr(0, us);
  territory = us == locale.npos ? std::string_view() : locale.substr(us + 1);
}

// Null means keep the English words. For example, de_AT gives row 0, pt_PT row 3 and zh_SG row 8,
// while zh_TW and en_US give null.
const row* rowFor(std::string_view locale) {
  std::string_view lang, territory;
  split(locale, lang, territory);
  // Any Portuguese gets Brazil's; Chinese only in its simplified script.
  if (lang == "pt") return &languages[3].words;
  if (lang == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return nullptr;
    return &languages[8].words;
  }
  for (const auto& l : languages) {
    // The size test passes over pt_BR and zh_CN, whose languages were settled above. The
    // comparison is case-sensitive, so "DE" matches nothing.
    if (lang == std::string_view(l.code).substr(0, 2) && std::string_view(l.code).size() == 2) return &l.words;
  }
  return nullptr;
}

}  // namespace

texts::texts() {
  for (size_t i = 0; i < n; ++i) s_[i] = english[i];
}

texts texts::forLocale(std::string_view locale) {
  texts t;
  if (const row* r = rowFor(locale)) {
    for (size_t i = 0; i < n; ++i) t.s_[i] = (*r)[i];
  }
  return t;
}

std::string texts::localeFromEnv() {
  // The first variable that is set and not empty wins: an empty LC_ALL is passed over, but
  // LC_ALL=C hides LANG and ends in English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

std::string shownText(std::string_view s, size_t max) {
  if (!isBusText(s)) return std::string(utf8Prefix(toBusText(s), max));
  return std::string(utf8Prefix(s, max));
}

std::string texts::with(text t, std::string_view title) const {
  // However many marks a text has, the expansion stops at the bound.
  std::string out;
  std::string_view rest = (*this)[t];
  constexpr std::string_view mark = "{title}";
  while (out.size() <= maxTextBytes) {
    const size_t at = rest.find(mark);
    out.append(rest.substr(0, std::min(at, maxTextBytes + 1)));
    if (at == rest.npos) break;
    out.append(title.substr(0, maxTextBytes + 1));
    rest.remove_prefix(at + mark.size());
  }
  return std::string(utf8Prefix(out, maxTextBytes));
}

// t must be one of the real texts, below text::count, which is the size of the array.
const char* texts::flagName(text t) { return flagNames[static_cast<size_t>(t)]; }

}  // namespace mossgrove

// The tray program's entry: command line, start-up and exit codes.
#include "tray/main.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "common/flags.h"
#include "common/signals.h"
#include "common/text.h"
#include "common/warn.h"
#include "common/x11_connect.h"
#include "tray/process_linux.h"
#include "tray/session.h"
#include "tray/sni_tray.h"
#include "tray/sway/ipc.h"
#include "tray/x11/raise.h"
#include "tray/x11/x_client.h"

namespace mossgrove {

namespace {

// What bringing the game forward may take of the loop at most: a local X
// server or sway answers in a millisecond or two.
constexpr std::chrono::milliseconds raiseLimit{500};

// The commands of the fixed entries, which the game's own may not take.
constexpr std::pair<std::string_view, itemID> controls[] = {
    {"open_panel", itemOpenPanel}, {"open_settings", itemSettings}, {"toggle_strip", itemToggleStrip},
    {"reset_position", itemResetPosition}};
// Wider than controls by "quit" and "open_notification": the game may not take those two as
// identifiers either, yet --hide does not know them. A command added to controls must be added
// here too, or an --entry could share its name.
constexpr std::string_view reservedCommands[] = {"open_panel", "open_settings", "toggle_strip", "reset_position",
                                                 "quit", "open_notification"};

result<> parseOwnEntries(const std::vector<std::string>& given, std::vector<ownEntry>& out) {
  if (given.size() > maxOwnEntries) {
    return failf("--entry: at most %zu entries of the game's own, got %zu", maxOwnEntries, given.size());
  }
  for (const std::string& g : given) {
    const size_t eq = g.find('=');
    const std::string id = g.substr(0, eq);
    const std::string label = eq == g.npos ? "" : shownText(trimSpace(std::string_view(g).substr(eq + 1)));
    const bool idOk = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!idOk) return failf("--entry %s: the identifier must be a-z, 0-9 and _ (1 to 64)", quote(g).c_str());
    if (std::find(std::begin(reservedCommands), std::end(reservedCommands), id) != std::end(reservedCommands)) {
      return failf("--entry %s: %s is a command of the tray's own", quote(g).c_str(), id.c_str());
    }
    if (std::any_of(out.begin(), out.end(), [&](const ownEntry& o) { return o.id == id; })) {
      return failf("--entry %s: the identifier %s is given twice", quote(g).c_str(), id.c_str());
    }
    if (label.empty()) return failf("--entry %s: the label must not be empty", quote(g).c_str());
    out.push_back(ownEntry{id, label, true, true, std::nullopt});
  }
  return {};
}

// Takes names off the front of given until nothing is left. Blank items are skipped, so
// "open_panel, ,toggle_strip," yields two IDs; a name given twice is appended twice.
result<> parseHidden(std::string_view given, std::vector<itemID>& out) {
  while (!given.empty()) {
    const size_t comma = given.find(',');
    const std::string_view name = trimSpace(given.substr(0, comma));
    // Without a comma this was the last name, and the empty view ends the loop. A trailing comma
    // gives the same, as substr may start exactly at the end.
    given = comma == given.npos ? std::string_view() : given.substr(comma + 1);
    if (name.empty()) continue;
    auto c = std::find_if(std::begin(controls), std::end(controls), [&](const auto& p) { return p.first == name; });
    if (c == std::end(controls)) {
      return failf("--hide: no fixed entry %s (open_panel, open_settings, toggle_strip, reset_position)",
                   quote(name).c_str());
    }
    out.push_back(c->second);
  }
  return {};
}

// Asks the X server's window manager for the game's window, as a pager
// does. quiet: a game without a window there is no news (on a Wayland
// session, where it may have its window on either side).
void raiseOnX11(pid_t pid, int cancel, const tokenText& token, bool quiet) {
  deadlineContext ctx(raiseLimit, realClock(), cancel);
  auto w = raiseWindowOf(pid, token ? tokenTime(*token) : std::nullopt, ctx);
  if (!w && !ctx.canceled()) warn(wrap("bringing the game forward", w.error()).message());
  if (w && !*w && !quiet) warn("bringing the game forward: the window manager lists no window of the game");
}

// How a click brings the game forward on this desktop. On sway its socket
// focuses the game's windows by process, whichever protocol they speak, as
// sway's own tools do; on X11 the window manager is asked as a pager asks.
// On other Wayland compositors a game with a Wayland window comes forward
// itself with the click's token, and one on Xwayland is asked for as on
// X11, but only when it is connected to the X server: our connection could
// start an Xwayland that nothing needs (GNOME starts it on demand). Where
// its sockets cannot be looked at, its memory map says whether it could be
// an X client at all. Failures are warnings: the click has reached the
// game.
std::function<void(const tokenText&)> gameRaiser(pid_t pid, int cancel) {
  const bool x11 = envSet("DISPLAY");
  if (!envSet("WAYLAND_DISPLAY")) {
    if (!x11) return nullptr;
    return [pid, cancel](const tokenText& token) { raiseOnX11(pid, cancel, token, false); };
  }
  if (auto sock = swaySocketPath()) {
    return [pid, cancel, path = *sock](const tokenText&) {
      deadlineContext ctx(raiseLimit, realClock(), cancel);
      auto r = runSwayCommand(path, strf("[pid=%d] focus", static_cast<int>(pid)), ctx);
      if (!r && !ctx.canceled()) warn(wrap("bringing the game forward", r.error()).message());
      if (r && !r->success) {
        warn("bringing the game forward: sway did not focus the game's window" + (r->error.empty() ? "" : ": " + r->error));
      }
    };
  }
  if (!x11) return nullptr;
  const auto local = parseLocalDisplay(std::getenv("DISPLAY"));
  const std::optional<int> display = local ? std::optional<int>(local->number) : std::nullopt;
  return [pid, cancel, display](const tokenText& token) {
    if (talksToX(pid, display)) raiseOnX11(pid, cancel, token, true);
  };
}

}  // namespace

result<trayConfig> parseTrayArgs(std::span<const std::string> args, std::string& errOut) {
  auto sep = std::find(args.begin(), args.end(), "--");
  if (sep == args.end()) return failf("missing -- <relaunch-executable> [relaunch-args...]");
  trayConfig cfg;
  flagSet flags("mossgrove-tray", errOut);
  flags.intVar(&cfg.gamePID, "game-pid", 0, "process ID of the game");
  flags.stringVar(&cfg.title, "title", "Keepers of Mossgrove", "game name shown in the tooltip");
  flags.boolVar(&cfg.waitForHost, "wait-for-host", false,
                "run without a tray host, register when one appears,\nand report \"icon shown\" and \"icon hidden\"");
  flags.boolVar(&cfg.xembed, "xembed", false,
                "without a tray host, show the icon in an X11 system tray\n(XEmbed) when there is one; implies -wait-for-host");
  flags.boolVar(&cfg.reportUnavailable, "report-unavailable", false,
                "report what the bus refuses for good: \"icon unavailable REASON\"\n(our item's name; the tray runs "
                "on with -wait-for-host)\nand \"notifications unavailable REASON\" (once)");
  flags.boolVar(&cfg.activationTokens, "activation-token", false,
                "before a command that came with an activation token (the\ndesktop's leave for the game to come "
                "forward), write\n\"activation-token TOKEN\"");
  flags.boolVar(&cfg.raiseGame, "raise-game", false,
                "on X11 and sway, bring the game's window forward when the\nicon, Open adventure panel or a "
                "notification is clicked");
  // The game's own labels, each over the player's language.
  std::array<std::string, static_cast<size_t>(text::count)> labels;
  cfg.words = texts::forLocale(texts::localeFromEnv());
  for (size_t i = 0; i < labels.size(); ++i) {
    const text t = static_cast<text>(i);
    const std::string english = "\"" + texts()[t] + "\"";
    flags.stringVar(&labels[i], texts::flagName(t), "",
                    t == text::notResponding || t == text::stopped ? "the game's own text for " + english + " ({title}: the title)"
                    : t == text::notificationOpen ? "the game's own label for the notifications' " + english
                                                  : "the game's own label for " + english);
  }
  std::vector<std::string> entries;
  std::string hide;
  flags.stringsVar(&entries, "entry",
                   "an entry of the game's own, ID=LABEL (ID: a-z, 0-9 and _);\na click writes \"command ID\"; up to 8, "
                   "in order");
  flags.stringVar(&hide, "hide", "",
                  "fixed entries the game does not use, by their commands:\nopen_panel, open_settings, toggle_strip, "
                  "reset_position");
  if (auto r = flags.parse(std::span(args.begin(), sep)); !r) return fail(r.error());
  if (auto r = parseOwnEntries(entries, cfg.own); !r) return fail(r.error());
  if (auto r = parseHidden(hide, cfg.hidden); !r) return fail(r.error());
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string label = shownText(trimSpace(labels[i]));
    if (!label.empty()) cfg.words.set(static_cast<text>(i), label);
  }
  if (!flags.args().empty()) return failf("unexpected argument %s", quote(flags.args()[0]).c_str());
  // Everything that reaches the bus must be valid UTF-8 without NUL.
  cfg.title = shownText(trimSpace(cfg.title));
  if (cfg.gamePID < 1 || cfg.gamePID > 2147483647) {
    return failf("--game-pid must be a process ID, got %lld", (long long)cfg.gamePID);
  }
  if (cfg.title.empty()) return failf("--title must not be empty");
  cfg.relaunch.assign(sep + 1, args.end());
  if (cfg.relaunch.empty() || cfg.relaunch[0].empty()) return failf("missing the relaunch executable after --");
  if (auto p = lookPath(cfg.relaunch[0]); !p) return fail(wrap("relaunch executable", p.error()));
  return cfg;
}

int runTray(std::span<const std::string> args) {
  std::string problems;
  auto cfg = parseTrayArgs(args, problems);
  if (int code = reportParse(problems, cfg ? nullptr : &cfg.error())) return code;
  setWarnPrefix("mossgrove-tray: ");
  // A reader that went away makes writes fail instead of ending us.
  ::signal(SIGPIPE, SIG_IGN);
  auto g = openGame(cfg->gamePID);
  if (!g) return exitFor(g.error());
  auto signals = signalCatcher::create({SIGINT, SIGTERM});
  if (!signals) return exitFor(signals.error());
  model initial;
  initial.title = cfg->title;
  initial.words = cfg->words;
  initial.own = cfg->own;
  initial.hidden = cfg->hidden;
  auto t = sniTray::open(cfg->title, initial.view(), cfg->waitForHost, cfg->xembed, signals->fd(),
                         cfg->words[text::notificationOpen]);
  // SIGINT or SIGTERM while connecting ends the tray as at any other time.
  if (!t && t.error().errnum() == ECANCELED) return 0;
  if (!t) return exitFor(t.error());
  session s(std::move(initial), **g, **t, STDOUT_FILENO, [relaunch = cfg->relaunch] { return startDetached(relaunch); });
  s.onGameEnded = letGoOfGameStreams;
  s.reportUnavailable = cfg->reportUnavailable;
  s.activationTokens = cfg->activationTokens;
  if (cfg->raiseGame) s.onGameWanted = gameRaiser(static_cast<pid_t>(cfg->gamePID), signals->fd());
  (void)writeAll(STDOUT_FILENO, "ready notify\n");
  return exitFor(s.run(signals->fd(), STDIN_FILENO));
}

}  // namespace mossgrove

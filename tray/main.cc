// The tray program's entry: command line, start-up and exit codes.
#include "tray/main.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/flags.h"
#include "common/signals.h"
#include "common/text.h"
#include "common/warn.h"
#include "tray/process_linux.h"
#include "tray/session.h"
#include "tray/sni_tray.h"

namespace mossgrove {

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
  if (auto r = flags.parse(std::span(args.begin(), sep)); !r) return fail(r.error());
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string label = toBusText(trimSpace(labels[i]));
    if (!label.empty()) cfg.words.set(static_cast<text>(i), label);
  }
  if (!flags.args().empty()) return failf("unexpected argument %s", quote(flags.args()[0]).c_str());
  // Everything that reaches the bus must be valid UTF-8 without NUL.
  cfg.title = toBusText(trimSpace(cfg.title));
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
  auto t = sniTray::open(cfg->title, initial.view(), cfg->waitForHost, cfg->xembed, signals->fd(),
                         cfg->words[text::notificationOpen]);
  // SIGINT or SIGTERM while connecting ends the tray as at any other time.
  if (!t && t.error().errnum() == ECANCELED) return 0;
  if (!t) return exitFor(t.error());
  session s(cfg->title, **g, **t, STDOUT_FILENO, [relaunch = cfg->relaunch] { return startDetached(relaunch); });
  s.m.words = cfg->words;
  s.onGameEnded = letGoOfGameStreams;
  s.reportUnavailable = cfg->reportUnavailable;
  (void)writeAll(STDOUT_FILENO, "ready notify\n");
  return exitFor(s.run(signals->fd(), STDIN_FILENO));
}

}  // namespace mossgrove

// The dock program's entry: command line, exit codes and output lines.
#include "dock/main.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "common/flags.h"
#include "common/text.h"
#include "dock/x11_linux.h"

namespace mossgrove::dock {

namespace {

// A decimal integer with an optional sign, no base prefix, fitting 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // from_chars takes a minus sign but not a plus.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // All of the text must be used: for 0x10 the parse gives 0 and stops at the x, which is refused
  // here. A number too large for 64 bits sets ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

result<rect> parseRect(std::string_view s) {
  std::vector<int64_t> v;
  // The loop has no condition of its own; it ends after the piece that no comma follows, or on the
  // first bad piece.
  for (size_t start = 0;;) {
    size_t comma = s.find(',', start);
    auto n = parseDecimal(trimSpace(s.substr(start, comma == s.npos ? s.npos : comma - start)));
    // An empty piece, as in 1,,3,4, fails to parse. The size test refuses a fifth value before it
    // is stored, while too few values are caught after the loop.
    if (!n || v.size() == 4) return failf("want x,y,w,h, got %s", quote(s).c_str());
    v.push_back(*n);
    if (comma == s.npos) break;
    start = comma + 1;
  }
  if (v.size() != 4) return failf("want x,y,w,h, got %s", quote(s).c_str());
  if (v[2] <= 0 || v[3] <= 0) return failf("width and height must be positive, got %s", quote(s).c_str());
  // The range is checked before the sums below, which keeps them far inside 64 bits.
  for (int64_t n : v) {
    if (n < coordMin || n > coordMax) {
      return failf("each value must lie between %lld and %lld, got %s", (long long)coordMin, (long long)coordMax,
                   quote(s).c_str());
    }
  }
  // The last column is X + W - 1, so X 2147483647 with width 2 would end at 2147483648 and is
  // refused, while width 1 still fits.
  if (v[0] + v[2] - 1 > coordMax || v[1] + v[3] - 1 > coordMax) {
    return failf("the rectangle must end by %lld, got %s", (long long)coordMax, quote(s).c_str());
  }
  return rect{v[0], v[1], v[2], v[3]};
}

result<config> parseArgs(std::span<const std::string> args, std::string& errOut) {
  flagSet flags("mossgrove-dock", errOut);
  std::string edgeName, monitor;
  int64_t thickness = 0;
  uint64_t overlay = 0;
  flags.stringVar(&edgeName, "edge", "", "screen edge to reserve: bottom or top");
  flags.intVar(&thickness, "thickness", 0, "height of the reserved band in pixels");
  flags.stringVar(&monitor, "monitor", "", "monitor rectangle as x,y,w,h in screen coordinates");
  flags.uintVar(&overlay, "x11-overlay", 0, "X11 window to mark as an overlay (no reservation)");
  if (auto r = flags.parse(args); !r) return fail(r.error());
  if (!flags.args().empty()) return failf("unexpected argument %s", quote(flags.args()[0]).c_str());

  config cfg;
  // 0 is also the default, so a given 0 and an absent flag both go on to reservation mode.
  if (overlay != 0) {
    // A flag counts as set even when given its default value, so --thickness 0 is refused here
    // too.
    if (flags.setCount() > 1) return failf("--x11-overlay takes no other flag");
    // This must come before the cast, which would turn 4294967296 into 0, the value that means
    // reservation mode.
    if (overlay > 0xFFFFFFFF) return failf("--x11-overlay: %llu is no X11 window id", (unsigned long long)overlay);
    cfg.overlay = static_cast<uint32_t>(overlay);
    return cfg;
  }
  if (edgeName == "top") {
    cfg.edge = edgeTop;
  } else if (edgeName == "bottom") {
    cfg.edge = edgeBottom;
  } else if (flags.isSet("x11-overlay") && !flags.isSet("edge")) {
    // Someone meant overlay mode; 0 is the one value that cannot select it.
    return failf("--x11-overlay: 0 is no X11 window id");
  } else {
    return failf("--edge must be bottom or top, got %s", quote(edgeName).c_str());
  }
  // An absent --monitor arrives as empty text and fails here as a malformed rectangle, so it needs
  // no check of its own.
  auto m = parseRect(monitor);
  if (!m) return fail(wrap("--monitor", m.error()));
  cfg.monitor = *m;
  // This needs the monitor's height, so it comes after the rectangle. The default of 0 fails it,
  // which makes the flag required in reservation mode.
  if (thickness < 1 || thickness > m->H) {
    return failf("--thickness must be between 1 and the monitor height %lld, got %lld", (long long)m->H,
                 (long long)thickness);
  }
  cfg.thickness = thickness;
  return cfg;
}

int run(std::span<const std::string> args) {
  // A game that closed our output must not take us down before we release
  // the band: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::string problems;
  auto cfg = parseArgs(args, problems);
  if (int code = reportParse(problems, cfg ? nullptr : &cfg.error())) return code;
  // Overlay mode ends here, before any signal is caught or standard input is watched.
  if (cfg->overlay != 0) return exitFor(markOverlay(cfg->overlay));

  // Standard input serves as a lifeline: when the other end closes it, the context is done and the
  // waits in reserve stop.
  auto ctx = runContext::create(STDIN_FILENO);
  if (!ctx) return exitFor(ctx.error());
  // A failed write is dropped on purpose: with SIGPIPE ignored, a closed output leaves the band in
  // place.
  const reportFn report = [](const rect& b) {
    (void)writeAll(STDOUT_FILENO, strf("band %lld %lld %lld %lld\n", (long long)b.X, (long long)b.Y,
                                       (long long)b.W, (long long)b.H));
  };
  auto r = reserve(*ctx, *cfg, report);
  ctx->cancel();
  return exitFor(r);
}

}  // namespace mossgrove::dock

// KWin script of the raise rows: tells the test, one "mossgrove ..." line
// each in KWin's log, which window is active and which shown window is on
// top (whenever either changes), where windows and notification popups are, and which window asks for
// attention or was minimised. It also places the first two windows apart,
// the game's at 60,60 and the other's at 420,220, so that each has a part
// the other does not cover.
let placed = 0;

// Windows by their application's name: the processes of clients outside
// the session's sandbox have no number in it.
function name(w) {
  return w.resourceClass || "unnamed";
}

function topName() {
  const shown = workspace.stackingOrder.filter(w => w.normalWindow && !w.minimized);
  return shown.length ? name(shown[shown.length - 1]) : "none";
}

// Said again whenever either changes: a window is activated before it is
// raised.
let said = "";
function report() {
  const w = workspace.activeWindow;
  const line = "mossgrove active " + (w ? name(w) : "none") + " top " + topName();
  if (line != said) print(line);
  said = line;
}

function where(w) {
  const g = w.frameGeometry;
  return Math.round(g.x) + " " + Math.round(g.y) + " " + Math.round(g.width) + " " + Math.round(g.height);
}

function added(w) {
  if (w.notification || w.criticalNotification) {
    print("mossgrove notification " + where(w));
    w.closed.connect(() => print("mossgrove notification closed"));
    return;
  }
  if (!w.normalWindow || !w.moveable) return;
  if (placed < 2) {
    const g = w.frameGeometry;
    w.frameGeometry = {x: placed ? 420 : 60, y: placed ? 220 : 60, width: g.width, height: g.height};
    placed++;
  }
  print("mossgrove window " + name(w) + " " + where(w));
  w.demandsAttentionChanged.connect(() => {
    if (w.demandsAttention) print("mossgrove attention " + name(w));
  });
  w.minimizedChanged.connect(() => print("mossgrove minimised " + name(w) + " " + w.minimized));
  w.stackingOrderChanged.connect(report);
}

workspace.windowActivated.connect(report);
workspace.windowAdded.connect(added);
workspace.windowList().forEach(added);
report();
print("mossgrove watching");

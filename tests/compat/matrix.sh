#!/usr/bin/env bash
# Gathers the compatibility suite's rows into one Markdown matrix
# (OUT/matrix.md), a table per kind of component with the notes under it.
# With a page's path (docs/compatibility.md) it also replaces the matrix
# there (between the compat-matrix markers) with the new one.
# Usage: matrix.sh OUT [PAGE]
set -euo pipefail
out=$1
readme=${2:-}

# table CATEGORY TITLE HEADER: the rows of one kind, by component name.
table() {
  local category=$1 title=$2 header=$3 f n
  compgen -G "$out/rows/$category.*" >/dev/null || return 0
  printf '\n**%s**\n\n%s\n' "$title" "$header"
  n=$(awk -F'|' '{print NF - 2; exit}' <<<"$header")
  printf '|'; for ((i = 0; i < n; i++)); do printf -- ' --- |'; done; echo
  for f in "$out/rows/$category".*; do grep -v '^note: ' "$f"; done
  local notes
  # A note both releases' rows make is said once.
  notes=$(cat "$out/rows/$category".* | sed -n 's/^note: /- /p' | awk '!seen[$0]++')
  [ -z "$notes" ] || printf '\n%s\n' "$notes"
}

{
  table x11 "X11 window managers (Xvfb, two monitors of different heights)" \
    "| Window manager | Debian | Version | Band | Window on the band | Keeps windows out | Work area | Release | Overlay |"
  table cm "Compositing managers (on openbox)" \
    "| Compositor | Debian | Version | Band | Transparent | No shadow in the game | Release |"
  table wayland "Wayland compositors (headless)" \
    "| Compositor | Debian | Version | Band | Zone on the right output | Release | Compositor killed |"
  table sni "StatusNotifierItem hosts" \
    "| Host | Debian | Version | Icon | Tooltip | Menu opens | Menu click | Own entry, translated | Activate | Activation token | Not responding | Host restart | Host after the game |"
  table xembed "X11 system trays without a tray host (XEmbed)" \
    "| System tray | Debian | Version | Embedded | Icon drawn | Left click | Menu by pointer | Menu by keyboard | Own entry, translated | Not responding | Panel restart |"
  table raise "The game's window brought forward (X11, Xwayland and sway: mossgrove-tray --raise-game; Wayland windows elsewhere: the SDL example with the click's token)" \
    "| Window manager | Debian | Version | Behind another window (icon click) | Minimised (icon click) | Notification click |"
  table notify "Notification servers" \
    "| Server | Debian | Version | Title and body | Icon | Default action | Activation token |"
} >"$out/matrix.md"
echo "wrote $out/matrix.md"

if [ -n "$readme" ]; then
  python3 - "$readme" "$out/matrix.md" <<'PY'
import sys
readme, matrix = sys.argv[1], open(sys.argv[2]).read()
text = open(readme).read()
begin, end = "<!-- compat-matrix:begin -->", "<!-- compat-matrix:end -->"
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(readme, "w").write(head + begin + "\n" + matrix + "\n" + end + tail)
PY
  echo "updated $readme"
fi

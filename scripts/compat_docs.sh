#!/usr/bin/env bash
# Refreshes docs/compatibility.md's matrix and the pictures under docs/
# from a compatibility suite run (ctest -L compat in BUILD, by default
# build-asan): the matrix between the page's markers, and a few cropped,
# small screenshots.
# Usage: scripts/compat_docs.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-asan}/compat
tests/compat/matrix.sh "$out" docs/compatibility.md
shots=$out/shots
mkdir -p docs
# crop NAME GEOMETRY DEST: a part of one screenshot, as few colours as it needs.
crop() { convert "$shots/$1.png" -crop "$2" +repage -strip -colors 64 "docs/$3"; }
# openbox's picture is at half size: the right monitor, its maximised window
# ending where the band (the screen's background, below) begins.
convert "$shots/openbox.png" -crop 960x540+960+60 +repage -resize 50% -strip -colors 64 docs/compat-openbox-band.png
crop xfce4-panel 320x230+0+0 compat-xfce4-panel-menu.png
crop xfce4-panel-ja 240x230+0+0 compat-xfce4-panel-japanese-menu.png
crop plasmashell 500x240+780+560 compat-plasma-menu.png
crop plasmashell.13 500x240+780+560 compat-plasma6-menu.png
crop gnome-shell.13 300x340+980+0 compat-gnome48-menu.png
crop waybar-not-responding 420x240+860+0 compat-waybar-not-responding.png
crop gnome-shell.13-later 640x40+640+0 compat-gnome48-icon-later.png
# The system trays' pictures are crops already: the menu and the icon.
convert "$shots/i3bar.png" -strip -colors 64 docs/compat-i3bar-menu.png
convert "$shots/polybar-not-responding.png" -strip -colors 64 docs/compat-polybar-not-responding.png
convert "$shots/tint2-ja.png" -strip -colors 64 docs/compat-tint2-japanese-menu.png
for n in dunst plasmashell.13 gnome-shell.13; do
  convert "$shots/notify.$n.png" -strip -colors 64 "docs/compat-${n/.13/-13}-notification.png"
done
ls -l docs/compat-*.png

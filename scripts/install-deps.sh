#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12. Safe to run
# again: it asks apt only when a package is missing. Needs root.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config libsystemd-dev libpng-dev
  libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libgtest-dev libgmock-dev
  # real desktop parts for the end-to-end tests and the demo
  xvfb openbox xcompmgr i3-wm jwm picom x11-utils x11-xserver-utils wmctrl xdotool
  dbus imagemagick
  sway xwayland weston python3 waybar dunst grim fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"

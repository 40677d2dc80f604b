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
# Without their recommends, which are whole toolchains or desktops.
lean_packages=(
  # the fuzz targets
  clang-16 libclang-rt-16-dev
  # manual pages and the Debian package
  scdoc debhelper dpkg-dev lintian man-db
  # the floors the start-up benchmark compares with
  wayland-utils
  # the example games
  libsdl2-dev python3-pygame
)
# The compatibility suite's desktops (tests/compat), also without their
# recommends: each would pull in the rest of its desktop.
compat_packages=(
  marco mate-settings-daemon-common metacity xfwm4 kwin-x11 ctwm icewm awesome fluxbox
  phoc kwin-wayland mir-demos mir-platform-graphics-x20 mir-platform-input-evdev8 mutter cage
  xfce4-panel xfconf lxqt-panel mate-panel plasma-workspace plasma-desktop kded5 kactivitymanagerd
  gnome-shell gnome-shell-extension-appindicator haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
  mako-notifier xfce4-notifyd notification-daemon lxqt-notificationd wtype
)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t want < <(missing "${packages[@]}")
mapfile -t lean < <(missing "${lean_packages[@]}" "${compat_packages[@]}")
if [ ${#want[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${want[*]} ${lean[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
[ ${#want[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -q "${want[@]}"
[ ${#lean[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -q --no-install-recommends "${lean[@]}"

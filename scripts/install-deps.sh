#!/usr/bin/env bash
# Installs what the project needs on Debian 12, by purpose: build (the
# programs, the manual pages, the Debian package), release (the tools of the
# release archive's build), e2e (the unit and
# end-to-end tests, the fuzz targets, the demo, the benchmarks), compat (the
# compatibility suite's desktops); all (the default) is the three. Safe to run
# again: it asks apt only when a package is missing, and waits for another
# apt to finish. Needs root.
# Usage: scripts/install-deps.sh [build|release|e2e|compat|all]...
set -euo pipefail

build=(g++ cmake ninja-build pkg-config libpng-dev zlib1g-dev xfonts-base xfonts-efont-unicode
  libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxau-dev libgtest-dev)
# What scripts/release.sh needs beside its Debian 11 sysroot.
release=(g++ cmake ninja-build pkg-config binutils xfonts-base xfonts-efont-unicode)
release_lean=(scdoc mmdebstrap)
# Without their recommends.
build_lean=(scdoc debhelper dpkg-dev lintian man-db mmdebstrap)
e2e=(libgmock-dev libsystemd-dev dbus-broker
  xvfb openbox xcompmgr i3-wm jwm picom x11-utils x11-xserver-utils wmctrl xdotool
  dbus imagemagick
  sway xwayland weston python3 waybar dunst grim fonts-dejavu-core)
# Without their recommends, which are whole toolchains or desktops.
e2e_lean=(clang-16 libclang-rt-16-dev wayland-utils libsdl2-dev python3-pygame love luajit rustc cargo mono-mcs golang-go
  default-jdk-headless libjna-java strace shellcheck
  xfce4-panel xfconf mako-notifier bubblewrap xdg-dbus-proxy trayer qemu-system-x86 busybox-static xz-utils zstd)
# Each would pull in the rest of its desktop with its recommends.
compat_lean=(
  marco mate-settings-daemon-common metacity xfwm4 kwin-x11 ctwm icewm awesome fluxbox
  phoc kwin-wayland mir-demos mir-platform-graphics-x20 mir-platform-input-evdev8 mutter cage
  xfce4-panel xfconf lxqt-panel mate-panel plasma-workspace plasma-desktop kded5 kactivitymanagerd
  gnome-shell gjs gnome-shell-extension-appindicator haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
  mako-notifier xfce4-notifyd notification-daemon lxqt-notificationd wtype
  tint2 polybar
  fonts-droid-fallback  # Chinese and Japanese glyphs for the hosts' menus
)

want=() lean=()
[ $# -gt 0 ] || set -- all
for purpose in "$@"; do
  case $purpose in
  build) want+=("${build[@]}") lean+=("${build_lean[@]}") ;;
  release) want+=("${release[@]}") lean+=("${release_lean[@]}") ;;
  e2e) want+=("${build[@]}" "${e2e[@]}") lean+=("${build_lean[@]}" "${e2e_lean[@]}") ;;
  compat) lean+=("${compat_lean[@]}") ;;
  all) want+=("${build[@]}" "${e2e[@]}") lean+=("${build_lean[@]}" "${e2e_lean[@]}" "${compat_lean[@]}") ;;
  *) echo "install-deps: unknown purpose $purpose (build, release, e2e, compat or all)" >&2; exit 2 ;;
  esac
done

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t want < <(missing "${want[@]}" | sort -u)
mapfile -t lean < <(missing "${lean[@]}" | sort -u)
if [ ${#want[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${want[*]} ${lean[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another apt at work holds the lock: wait for it rather than fail.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900)
"${apt[@]}" update -q
[ ${#want[@]} -eq 0 ] || "${apt[@]}" install -y -q "${want[@]}"
[ ${#lean[@]} -eq 0 ] || "${apt[@]}" install -y -q --no-install-recommends "${lean[@]}"

#!/usr/bin/env bash
# The release archive as players' systems run it: its programs, unpacked, run
# inside minimal Debian userlands (11 and 13 by default, cached by
# scripts/debian_root.sh) with this machine's kernel, X server and a private
# session bus: a band on Xvfb, the tray ready, a click and a notification;
# the tray without libsystemd or libelogind; two sandboxed trays on one bus; the
# tray behind the filtering bus proxy of this machine and of each userland.
# Usage: e2e_release.sh ARCHIVE path/to/x11_probe path/to/fake_desktop [SUITE...]
ARCHIVE=$(realpath "$1")
PROBE=$(realpath "$2")
DESKTOP=$(realpath "$3")
shift 3
SUITES=("$@")
[ ${#SUITES[@]} -gt 0 ] || SUITES=(bullseye trixie)
ROOT_SCRIPT=$(realpath "$(dirname "$0")/../scripts/debian_root.sh")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

mkdir "$RUNTIME/release"
tar -C "$RUNTIME/release" --strip-components=1 -xzf "$ARCHIVE"
if (cd "$RUNTIME/release" && sha256sum --quiet -c SHA256SUMS); then ok "checksums"; else bad "checksums"; fi
# The glibc floors: the archive's programs ask for no more, and the README's
# table says what the one list of them says.
FLOORS=$(dirname "$0")/../scripts/glibc_floors
README=$(dirname "$0")/../README.md
floor() { sed -n "s/^$1 //p" "$FLOORS"; }
for part in mossgrove-dock:bin/mossgrove-dock mossgrove-tray:bin/mossgrove-tray \
  mossgrove-client:lib/libmossgrove-client.so.1; do
  want=GLIBC_$(floor "${part%%:*}")
  newest=$(objdump -T "$RUNTIME/release/${part#*:}" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
  oldest_first=$(printf '%s\n' "$newest" "$want" | sort -V | head -1)
  expect "${part#*:} needs nothing past $want ($newest)" "$newest" "$oldest_first"
done
expect "the shared library's soname is its file's name" "libmossgrove-client.so.1" \
  "$(readelf -d "$RUNTIME/release/lib/libmossgrove-client.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
for part in mossgrove-dock mossgrove-tray mossgrove-client; do
  row=$(grep -m1 "^| \`$part\`" "$README" || true)
  expect "README's table: $part needs glibc $(floor "$part")" yes \
    "$([[ $row == *"glibc $(floor "$part") or later"* ]] && echo yes || echo "$row")"
done
page=$(dirname "$0")/../docs/mossgrove-client.3.scd
expect "mossgrove-client(3) says glibc $(floor mossgrove-client)" yes \
  "$(tr '\n' ' ' <"$page" | grep -q "glibc $(floor mossgrove-client) or later" && echo yes || echo no)"

BIN=$RUNTIME/release/bin
start_xvfb -screen 0 1920x1200x24
"$PROBE" set-supported _NET_WM_STRUT _NET_WM_STRUT_PARTIAL
start_bus
start_desktop
chmod 711 "$RUNTIME"

# in_root ROOT BWRAP-ARGS...: sets IN_ROOT to the command prefix that runs a
# command inside ROOT (read-only), with the runtime dir (the unpacked
# archive is there), the X socket and the host's processes (the game's PID means
# the same inside).
in_root() {
  IN_ROOT=(bwrap --ro-bind "$1" / --proc /proc --dev /dev --tmpfs /tmp --bind "$RUNTIME" "$RUNTIME"
    --ro-bind /tmp/.X11-unix /tmp/.X11-unix --die-with-parent "${@:2}")
}

for suite in "${SUITES[@]}"; do
  root=$("$ROOT_SCRIPT" "$suite" minbase libsystemd0 xdg-dbus-proxy) || { bad "$suite: a $suite userland"; continue; }
  version=$(cat "$root/etc/debian_version")

  # A wrapper per program, so that the shared helpers start them as usual.
  in_root "$root"
  for p in dock tray; do write_wrapper "$RUNTIME/$suite-$p" "${IN_ROOT[@]}" "$BIN/mossgrove-$p"; done
  DOCK=$RUNTIME/$suite-dock TRAY=$RUNTIME/$suite-tray
  libc=$("${IN_ROOT[@]}" getconf GNU_LIBC_VERSION)

  start_dock --edge bottom --thickness 40 --monitor 0,0,1920,1200
  expect "$suite ($version, $libc): band" "band 0 1160 1920 40" "$(wait_line "$DOUT" .)"
  expect "$suite: strut" "_NET_WM_STRUT_PARTIAL(CARDINAL) = 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919" \
    "$(xprop -id "$(dock_window)" _NET_WM_STRUT_PARTIAL)"
  end_dock
  expect "$suite: band released" "exit 0" "$GOT"

  start_game
  start_tray --game-pid "$GAME_PID" --title "Keepers" -- true
  expect "$suite: tray ready" "ready notify" "$(wait_line "$TOUT" .)"
  svc=$(wait_line "$FOUT" '^register ')
  svc=${svc#register }
  bus call "$svc" /MenuBar com.canonical.dbusmenu Event isvu 4 clicked s "" 0
  expect "$suite: click" "command open_settings" "$(wait_line "$TOUT" .)"
  say $'notify Relic found\tin the grove'
  expect "$suite: notification" "Relic found|in the grove" \
    "$(wait_line "$FOUT" '^notify ' | cut -d'|' -f4,5)"
  bus call "$svc" /MenuBar com.canonical.dbusmenu Event isvu 9 clicked s "" 0
  expect "$suite: quit" "command quit" "$(wait_line "$TOUT" .)"
  echo bye >&"$GIN"
  end_tray
  expect "$suite: the game quits, the tray with it" "exit 0" "$GOT"

  # A system without systemd's or elogind's library: the tray needs neither.
  # The files themselves are hidden, which hides their names' links too
  # (bubblewrap mounts on no link).
  hide=()
  while read -r lib; do hide+=(--ro-bind /dev/null "${lib#"$root"}"); done \
    < <(find "$root" -type f \( -name 'libsystemd.so.0*' -o -name 'libelogind.so.0*' \))
  in_root "$root" "${hide[@]}"
  write_wrapper "$RUNTIME/$suite-tray-bare" "${IN_ROOT[@]}" "$BIN/mossgrove-tray"
  TRAY=$RUNTIME/$suite-tray-bare
  start_game
  start_tray --game-pid "$GAME_PID" -- true
  expect "$suite without libsystemd: tray ready" "ready notify" "$(wait_line "$TOUT" .)"
  svc=$(wait_line "$FOUT" '^register ')
  expect "$suite without libsystemd: the icon registered" "register org.kde.StatusNotifierItem-" "${svc%%[0-9]*}"
  say exit
  end_tray
  expect "$suite without libsystemd: a clean end" "exit 0" "$GOT"
  echo bye >&"$GIN"
  TRAY=$RUNTIME/$suite-tray

  # Two sandboxes with PID namespaces of their own: both trays are PID 2
  # there, following the sandbox's PID 1; the second takes the next name.
  for i in 1 2; do
    mkfifo "$RUNTIME/ns$i.in" "$RUNTIME/ns$i.out"
    sleep 100000 >"$RUNTIME/ns$i.in" &
    track $!
    in_root "$root" --unshare-pid
    "${IN_ROOT[@]}" $BIN/mossgrove-tray --game-pid 1 -- true \
      <"$RUNTIME/ns$i.in" >"$RUNTIME/ns$i.out" 2>>"$RUNTIME/tray.err" &
    track $!
    SANDBOX[i]=$!
    exec {NSOUT}<"$RUNTIME/ns$i.out"
    rm -f "$RUNTIME/ns$i.in" "$RUNTIME/ns$i.out"
    expect "$suite: sandboxed tray $i: ready" "ready notify" "$(wait_line "$NSOUT" .)"
    exec {NSOUT}<&-
    expect "$suite: sandboxed tray $i: registered" "register org.kde.StatusNotifierItem-2-$i" \
      "$(wait_line "$FOUT" '^register ')"
  done
  stop "${SANDBOX[1]}"
  stop "${SANDBOX[2]}"
done

# Behind Flatpak's filtering bus proxy, as its README says to filter it:
# the host's, and each userland's, run there (0.1.2 to 0.1.6).
# through_proxy NAME CMD...: the tray, ready, clicked and notifying through
# the proxy that CMD starts.
through_proxy() {
  local name=$1 sock=$RUNTIME/proxy-$RANDOM.sock
  shift
  "$@" --fd=5 "$DBUS_SESSION_BUS_ADDRESS" "$sock" --filter --own='org.kde.*' --talk=org.kde.StatusNotifierWatcher \
    --talk=org.freedesktop.Notifications 5>"$sock.ready" 2>"$sock.log" &
  track $!
  until_true test -s "$sock.ready"
  local version
  version=$("$@" --version | awk '{ print $2 }')
  DBUS_SESSION_BUS_ADDRESS=unix:path=$sock start_tray --game-pid "$GAME_PID" -- true
  local got
  got=$(wait_line "$TOUT" .)
  expect "bus proxy $version ($name): ready" "ready notify" "$got"
  if [ "$got" != "ready notify" ]; then
    end_tray
    return
  fi
  local svc
  svc=$(wait_line "$FOUT" '^register ')
  bus call "${svc#register }" /MenuBar com.canonical.dbusmenu Event isvu 4 clicked s "" 0
  expect "bus proxy $version ($name): click" "command open_settings" "$(wait_line "$TOUT" .)"
  say $'notify Relic found\tbehind the proxy'
  expect "bus proxy $version ($name): notification" "Relic found|behind the proxy" \
    "$(wait_line "$FOUT" '^notify ' | cut -d'|' -f4,5)"
  say exit
  end_tray
  expect "bus proxy $version ($name): ends cleanly" "exit 0" "$GOT"
}
start_game
through_proxy "this machine" xdg-dbus-proxy
for suite in "${SUITES[@]}"; do
  root=$("$ROOT_SCRIPT" "$suite" minbase libsystemd0 xdg-dbus-proxy) || continue
  through_proxy "$suite" bwrap --ro-bind "$root" / --proc /proc --dev /dev --tmpfs /tmp --bind "$RUNTIME" "$RUNTIME" \
    --die-with-parent xdg-dbus-proxy
done
echo bye >&"$GIN"
stop_desktop
finish

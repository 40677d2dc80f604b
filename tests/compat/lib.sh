# shellcheck shell=bash disable=SC2034  # what it sets is for the scripts that source it
# Shared helpers of the compatibility suite: one row of the matrix per
# component, a cell per check, and the component's screenshot.
# Source it after setting COMPAT_OUT (the output directory) and COMPONENT.
# COMPAT_RELEASE=13 runs the component from a cached Debian 13 tree
# (debian13_root.sh) instead of this machine's Debian 12: its commands are
# wrapped to run inside that tree, with this machine's /tmp (the runtime
# dirs, the sockets), /proc, /dev and /sys; the rest of the test stays here.

# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

mkdir -p "$COMPAT_OUT/rows" "$COMPAT_OUT/shots"
export HOME=$RUNTIME/home
mkdir -p "$HOME"
declare -A CELL=()
NOTES=()

COMPAT_RELEASE=${COMPAT_RELEASE:-12}
ROW=$COMPONENT
COMPAT_ROOT=
IN_ROOT=()  # the prefix that runs a command by its path in the tree
if [ "$COMPAT_RELEASE" != 12 ]; then
  ROW=$COMPONENT.$COMPAT_RELEASE
  COMPAT_ROOT=$("$(dirname "${BASH_SOURCE[0]}")/debian13_root.sh" 2>"$RUNTIME/root.log") ||
    { cat "$RUNTIME/root.log" >&2; exit 1; }
  IN_ROOT=(bwrap --ro-bind "$COMPAT_ROOT" / --bind /proc /proc --dev-bind /dev /dev --ro-bind /sys /sys --bind /tmp /tmp
    --die-with-parent)
  mkdir -p "$RUNTIME/root-bin"
  chmod 755 "$RUNTIME/root-bin"
  for cmd in i3 xfwm4 kwin_x11 sway swaymsg labwc kwin_wayland weston mutter Xwayland waybar dunst dunstctl \
    mako makoctl xfce4-panel xfconf-query plasmashell kded6 gnome-shell gnome-extensions cinnamon lxqt-panel mate-panel \
    trayer tint2 polybar awesome; do
    [ -x "$COMPAT_ROOT/usr/bin/$cmd" ] || continue
    write_wrapper "$RUNTIME/root-bin/$cmd" "${IN_ROOT[@]}" "/usr/bin/$cmd"
  done
  export PATH=$RUNTIME/root-bin:$PATH
fi

# The tray's menu follows the player's language and holds an entry of the
# game's own: German, or Japanese in a COMPONENT-ja row (its row named so).
# MENU_WORD is the Settings label the menu shows in that language.
ROW_NAME=$COMPONENT MENU_LANG=de_DE.UTF-8 OWN_LABEL=Pause MENU_WORD=Einstellungen
if [[ $COMPONENT == *-ja ]]; then
  COMPONENT=${COMPONENT%-ja}
  ROW_NAME="$COMPONENT (Japanese)" MENU_LANG=ja_JP.UTF-8 OWN_LABEL=一時停止 MENU_WORD=設定
fi

# version PACKAGE: the installed Debian version of a package.
version() {
  dpkg-query ${COMPAT_ROOT:+--admindir="$COMPAT_ROOT/var/lib/dpkg"} -W -f '${Version}' "$1" 2>/dev/null |
    sed 's/^[0-9]*://'
}

# cell COLUMN STATUS [DETAIL]: records one check. STATUS is pass, fail,
# refused (refused as designed), none (the component has nothing to check),
# fault (the component's own fault, which DETAIL names) or limited (a pass
# within what the test's set-up lets the component see, which a note says)
# or unmeasured (the component gives the test no way to see it); what a
# click came with: token, startup-id (an X11 startup notification ID) or
# no-token. A fail also fails the test.
cell() {
  CELL[$1]=$2
  case $2 in
  pass | refused | none | limited | unmeasured | token | startup-id | no-token) ok "$COMPONENT: $1${3:+ ($3)}" ;;
  fault) ok "$COMPONENT: $1 (the component's fault: $3)" ;;
  *) bad "$COMPONENT: $1" "${@:3}" ;;
  esac
}

# not_started WHAT DETAIL...: the third-party component never reached its
# ready state, which says nothing of ours. Recorded for the test command
# (which gives such a row one more go, and only such a row), and end_row then
# ends the test as skipped, with NOT_STARTED_EXIT.
NOT_STARTED_EXIT=75
not_started() {
  bad "$1" "${@:2}"
  NOT_STARTED=$1
  mkdir -p "$COMPAT_OUT/not-started"
  printf '%s\n' "$1" >"$COMPAT_OUT/not-started/${COMPAT_TEST:-$ROW}"
}

# expect_cell COLUMN WANT GOT: a pass when GOT is WANT, else a fail showing both.
expect_cell() {
  if [ "$2" == "$3" ]; then cell "$1" pass; else cell "$1" fail "want: $2" "got:  $3"; fi
}

# read_command: the tray's next line (with --activation-token) into COMMAND,
# and into TOKEN the activation token that came before it, if one did.
read_command() {
  TOKEN=
  COMMAND=$(wait_line "$TOUT" .)
  if [[ $COMMAND == "activation-token "* ]]; then
    TOKEN=${COMMAND#activation-token }
    COMMAND=$(wait_line "$TOUT" .)
  fi
}
# token_cell COLUMN: what TOKEN says of the click: a token and its form (a
# startup notification ID with the X server's time, as X11 desktops give),
# or none.
token_cell() {
  if [ -z "$TOKEN" ]; then
    cell "$1" no-token
  elif [[ $TOKEN == *_TIME[0-9]* ]]; then
    cell "$1" startup-id "$TOKEN"
  else
    cell "$1" token "$TOKEN"
  fi
}

# note TEXT: a line for docs/compatibility.md under the matrix.
note() { NOTES+=("$1"); }

# end_row CATEGORY VERSION COLUMN...: writes the component's row (its cells in
# the given column order) and notes; ends the script with the test's result.
end_row() {
  local category=$1 col text row="| $ROW_NAME | $COMPAT_RELEASE | $2 |"
  shift 2
  for col in "$@"; do
    case ${CELL[$col]:-} in
    pass) text="pass" ;;
    refused) text="refused as designed" ;;
    none) text="—" ;;
    token) text="given" ;;
    startup-id) text="startup ID" ;;
    no-token) text="none" ;;
    fault) text="its own fault" ;;
    limited) text="pass, see note" ;;
    unmeasured) text="not measurable, see note" ;;
    '') text="not run" ;;
    *) text="**fail**" ;;
    esac
    row+=" $text |"
  done
  {
    echo "$row"
    for text in "${NOTES[@]}"; do echo "note: $text"; done
  } >"$COMPAT_OUT/rows/$category.$ROW"
  echo "$row"
  finish || { [ -z "${NOT_STARTED:-}" ] || exit "$NOT_STARTED_EXIT"; return 1; }
}

# start_plasma_activities: Plasma's session environment (Plasma 5 on Debian
# 12, 6 on 13; sets PLASMA_VERSION) and its activity manager, without which
# its shell shows neither panel nor popups.
start_plasma_activities() {
  PLASMA_VERSION=5
  [ -z "$COMPAT_ROOT" ] || PLASMA_VERSION=6
  export QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=$PLASMA_VERSION
  "${IN_ROOT[@]}" /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$RUNTIME/activities.log" 2>&1 &
  track $!
}

# The tray icon's hill is one flat green; scaled, most of it stays near it.
# HILL_ONLY: the image operators (after a -fuzz) that leave that green white
# and everything else black.
HILL_ONLY=(-fill black +opaque '#2e5c34' -fill white -opaque '#2e5c34')

# shot FILE: keeps a screenshot as the component's picture.
shot() { cp "$1" "$COMPAT_OUT/shots/$ROW.png"; }

# x_shot: the X screen as the component's picture.
x_shot() { import -window root -resize 50% "$COMPAT_OUT/shots/$ROW.png"; }

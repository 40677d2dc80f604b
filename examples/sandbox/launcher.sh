#!/bin/sh
# The sandbox's main process for a game that uses mossgrove-tray: it runs the
# game, and then stays while any other process of the sandbox lives. A
# sandbox (Flatpak, bubblewrap) ends with its main process; "Restart game"
# kills the game and starts it again detached, so the game must not be that
# process, or its new instance would die with the old one.
# Usage: launcher.sh GAME [ARGS...]  (as the sandbox's command)
"$@"
# others: true while a process other than the sandbox's init and us is left.
others() {
  for p in /proc/[0-9]*; do
    case ${p#/proc/} in
    1 | "$$") ;;
    *) return 0 ;;
    esac
  done
  return 1
}
while others; do sleep 1; done

# shellcheck shell=sh
# Sourced first by every fake helper: as the real helpers do when the client
# library asks with --exit-line, the exit code (or -signal, for one it can
# catch) is the last line written.
if [ "$1" = --exit-line ]; then
  shift
  trap 'echo "exited $?"' EXIT
  trap 'echo "exited -15"; trap - TERM EXIT; kill -TERM $$' TERM
fi

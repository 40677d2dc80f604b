# shellcheck shell=sh
# A fake tray for the client library's tests, in C and in Python: records
# its arguments and every line it reads until "exit", and answers each
# heartbeat with a known command (with an activation token) and an unknown one.
echo "$@" > "$FAKE_DIR/args"
echo ready notify
while IFS= read -r l; do
  printf '%s\n' "$l" >> "$FAKE_DIR/log"
  [ "$l" = exit ] && exit 0
  [ "$l" = heartbeat ] && echo "activation-token kwin-5_TIME42" && echo "command open_panel" && echo "command dance"
done
exit 1

#!/usr/bin/env bash
# Runs a command where Wine can make windows: on the caller's X display, else on a virtual one of
# its own (Wine makes no window without a display). The X server picks a free display number
# itself, so tests running side by side never race for one.
# Usage: with-display.sh COMMAND [ARGUMENTS...]
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
work=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
# Xvfb writes the number once it accepts connections.
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "no virtual display could be started:" >&2
  cat "$work/log" >&2
  exit 1
fi
DISPLAY=:$(head -1 "$work/display") "$@"

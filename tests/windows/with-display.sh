#!/usr/bin/env bash
# Runs a command where Wine can make windows: on the caller's X display, else on a private virtual
# one (Wine makes no window without a display driver).
# Usage: with-display.sh COMMAND [ARGUMENTS...]
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"

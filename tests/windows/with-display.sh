#!/usr/bin/env bash
# Runs a command where Wine can make windows: on the caller's X display, else on a virtual one of
# its own (Wine makes no window without a display). The X server picks a free display number
# itself, so tests running side by side never race for one.
# Usage: with-display.sh COMMAND [ARGUMENTS...]
# Sourced (as ./dev does), it gives on_x_display, which also runs shell functions.

on_x_display() { # command...
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    "$@"
    return
  fi
  local work status=0
  work=$(mktemp -d) || return 1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/log" &
  local server=$!
  # Xvfb writes the number once it accepts connections.
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ -s "$work/display" ]; then
    (export DISPLAY=:$(head -1 "$work/display") && "$@") || status=$?
  else
    echo "no virtual display could be started: $(cat "$work/log")" >&2
    status=1
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
  return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  on_x_display "$@"
fi

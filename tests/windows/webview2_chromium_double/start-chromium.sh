#!/bin/bash
# Starts the headless chromium the WebView2 loader double renders with, from inside Wine, and ends
# it (and its profile) when the double's process goes: the double holds a loopback connection
# open to this script for as long as it wants the browser.
# Usage: start-chromium.sh WATCH_PORT PROFILE_DIR [BROWSER_ARGUMENTS...]
port=$1
profile=$2
shift 2
exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
chromium=${VISTEL_CHROMIUM:-/usr/bin/chromium}
# chromium refuses to run as root with its sandbox.
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
"$chromium" --headless=new --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
  --user-data-dir="$profile" --no-first-run --no-default-browser-check "${sandbox[@]}" "$@" \
  about:blank </dev/null >/dev/null 2>"$profile.log" &
browser=$!
read -r -u 3 _
kill "$browser" 2>/dev/null
wait "$browser" 2>/dev/null
rm -rf "$profile" "$profile.log"

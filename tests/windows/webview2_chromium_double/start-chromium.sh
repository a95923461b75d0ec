#!/bin/bash
# Starts the headless chromium the WebView2 loader double renders with, from inside Wine, and ends
# it (and its profile) when the double's process goes. The double holds a loopback connection
# open to this script for as long as it wants the browser; the script writes the browser's
# DevTools port and path (its DevToolsActivePort) on it once the browser listens, and closes it
# when the browser ends.
# Usage: start-chromium.sh WATCH_PORT [BROWSER_ARGUMENTS...]
port=$1
shift
# Wine hands the double's process's descriptors on (the host's pipes among them): holding them
# would keep the host's parent waiting for their end.
exec </dev/null >/dev/null 2>&1
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  [ "$fd" -le 2 ] || eval "exec $fd>&-" 2>/dev/null
done
exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
# Wine hands its Windows temporary folder on; the profile and chromium's sockets need a Unix one,
# away from the folders the Windows side cleans up.
unset TMPDIR TMP TEMP
profile=$(mktemp -d /tmp/webview2-chromium.XXXXXX) || exit 1
chromium=${VISTEL_CHROMIUM:-/usr/bin/chromium}
# chromium refuses to run as root with its sandbox.
sandbox=()
[ "$(id -u)" != 0 ] || sandbox=(--no-sandbox)
"$chromium" --headless=new --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
  --user-data-dir="$profile" --no-first-run --no-default-browser-check "${sandbox[@]}" "$@" \
  about:blank 2>"$profile.log" &
browser=$!
active=$profile/DevToolsActivePort
(
  # Its second line, the path, ends without a newline.
  until [ -n "$(sed -n 2p "$active" 2>/dev/null)" ]; do
    kill -0 "$browser" 2>/dev/null || exit
    sleep 0.02
  done
  printf '%s\n' "$(sed -n 1p "$active")" "$(sed -n 2p "$active")" >&3
) &
read -r -u 3 _ &
watch=$!
wait -n "$browser" "$watch"
kill "$browser" "$watch" 2>/dev/null
wait "$browser" 2>/dev/null
# The log stays for a browser that never listened.
grep -q "DevTools listening" "$profile.log" && rm -f "$profile.log"
rm -rf "$profile"

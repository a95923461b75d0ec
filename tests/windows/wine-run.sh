#!/usr/bin/env bash
# Runs a Windows program under Wine for the test runner, which waits for the end of a test's output
# as well as for its exit. The program writes to a file that is shown as it grows until the program
# ends: what it leaves running (Wine's own programs, a process a test left behind) then holds that
# file, not the runner's pipe.
# Usage: wine-run.sh WINE PROGRAM [ARGUMENTS...]
set -uo pipefail
wine=$1
shift
out=$(mktemp) || exit 1
"$wine" "$@" </dev/null >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' TERM INT
tail -n +1 -s 0.1 -f --pid="$pid" "$out"
wait "$pid"
status=$?
rm -f "$out"
exit "$status"

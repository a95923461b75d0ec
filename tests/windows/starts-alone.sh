#!/usr/bin/env bash
# Starts Windows programs from a folder holding nothing else, under one fresh Wine prefix, as on
# a machine with nothing installed: each must carry its C and C++ runtime and import nothing but
# system libraries. updater.exe must show its flags; vistel.exe its "ready" line, then end with
# its input.
# Usage: starts-alone.sh OBJDUMP WINE PROGRAM.exe...
set -euo pipefail
objdump=$1
wine=$2
shift 2
wineserver=$(dirname "$wine")/wineserver
system='^(kernel32|ntdll|advapi32|bcrypt|crypt32|ws2_32|shell32|user32|ole32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

for program in "$@"; do
  name=$(basename "$program")
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  foreign=$(grep -Ev "$system" <<<"$imports" || true)
  if [ -n "$foreign" ]; then
    echo "$name imports libraries a bare system lacks:" $foreign
    exit 1
  fi
  rm -rf "$work/alone"
  mkdir -p "$work/alone"
  cp "$program" "$work/alone/"
  case "$name" in
    vistel.exe) args=() expected='^\{"type":"ready"\}$' ;;
    *) args=(-h) expected='-zip' ;;
  esac
  status=0
  "$wine" "$work/alone/$name" "${args[@]}" </dev/null >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != 0 ] || ! cat "$work/out" "$work/err" | grep -Eq -- "$expected"; then
    echo "$name did not start alone under a fresh prefix (status $status)"
    cat "$work/out" "$work/err"
    exit 1
  fi
  echo "$name starts alone under a fresh prefix; imports:" $imports
done

#!/usr/bin/env bash
# Starts a Windows program from a folder holding nothing else, under a fresh Wine prefix, as on a
# machine with nothing installed: the program must carry its C and C++ runtime. It must also
# import nothing but system libraries.
# Usage: starts-alone.sh PROGRAM.exe OBJDUMP WINE
set -euo pipefail
program=$1
objdump=$2
wine=$3
wineserver=$(dirname "$wine")/wineserver

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
system='^(kernel32|ntdll|advapi32|bcrypt|crypt32|ws2_32|shell32|user32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
foreign=$(grep -Ev "$system" <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "$program imports libraries a bare system lacks:" $foreign
  exit 1
fi

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/alone"
cp "$program" "$work/alone/"
status=0
"$wine" "$work/alone/$(basename "$program")" -h >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ] || ! cat "$work/out" "$work/err" | grep -q -- '-zip'; then
  echo "$(basename "$program") did not start alone under a fresh prefix (status $status)"
  cat "$work/out" "$work/err"
  exit 1
fi
echo "$(basename "$program") starts alone under a fresh prefix; imports:" $imports

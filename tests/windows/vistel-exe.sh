#!/usr/bin/env bash
# vistel.exe under Wine, started like the Linux vistel: for the scripted parents of the demo and
# the acceptance test. VISTEL_EXE names the program (beside the loader it should use).
wine=${WINE:-/usr/lib/wine/wine64}
# The first program of a Wine session starts the session's own services, which keep the standard
# handles it had until the session ends: the host's parent, waiting for the end of the host's
# output, would wait for that. A program that does nothing starts them first, on nothing.
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
exec "$wine" "${VISTEL_EXE:?VISTEL_EXE names vistel.exe}" "$@"

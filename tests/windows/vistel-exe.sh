#!/usr/bin/env bash
# vistel.exe under Wine, started like the Linux vistel: for the scripted parents of the demo and
# the acceptance test. VISTEL_EXE names the program (beside the loader it should use).
exec "${WINE:-/usr/lib/wine/wine64}" "${VISTEL_EXE:?VISTEL_EXE names vistel.exe}" "$@"

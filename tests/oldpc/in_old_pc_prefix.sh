#!/usr/bin/env bash
# Runs a Windows test program in the old PC's test prefix (WINEPREFIX) with
# the machine fixture loaded, inside the current network namespace, and ends
# the prefix's Wine server afterwards so that the next run starts it afresh
# in its own namespace.
#   tests/oldpc/in_old_pc_prefix.sh PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
wineserver=$(dirname "$("$scripts/wine-path")")/wineserver
trap 'WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true' EXIT
"$scripts/wine-machine-fixture" "$WINEPREFIX"
status=0
"$scripts/wine-run" "$@" || status=$?
exit $status

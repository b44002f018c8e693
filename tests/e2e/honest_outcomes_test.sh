#!/usr/bin/env bash
# Nothing lost silently: a full disk, names with two dots and a new PC
# killed mid-file, with the real exe on both PCs of the test LAN and the
# real broker (see honest_outcomes_run.sh). Needs root.
#
#   honest_outcomes_test.sh ROOT BUILD
set -euo pipefail
root=$1 build=$2
read -r display xvfb_pid < <("$root/scripts/xvfb-start")
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
"$root/scripts/testlan" --tag auto --broker "$build/tests/broker/broker-native/server/lumbro-broker" -- \
  bash "$root/tests/e2e/honest_outcomes_run.sh" "$root" "$build" "$build/e2e-honest"

#!/usr/bin/env bash
# Twenty thousand files in one folder, with the real exe on both PCs of the
# test LAN and the real broker (see many_files_run.sh). Needs root.
#
#   many_files_test.sh ROOT BUILD
set -euo pipefail
root=$1 build=$2
read -r display xvfb_pid < <("$root/scripts/xvfb-start")
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
"$root/scripts/testlan" --tag auto --broker "$build/tests/broker/broker-native/server/lumbro-broker" -- \
  bash "$root/tests/e2e/many_files_run.sh" "$root" "$build" "$build/e2e-many-files"

#!/usr/bin/env bash
# One run of the real exe on both PCs of the test LAN with the real broker,
# on an X display of its own: RUN (a script in tests/e2e, such as
# honest_outcomes_run.sh or many_files_run.sh) inside `scripts/testlan
# --broker`, working in BUILD/WORK_NAME; ARGS go to RUN after its three.
# Needs root.
#
#   lan_run_test.sh ROOT BUILD RUN WORK_NAME [ARGS...]
set -euo pipefail
root=$1 build=$2 run=$3 work_name=$4
shift 4
read -r display xvfb_pid < <("$root/scripts/xvfb-start")
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
"$root/scripts/testlan" --tag auto --broker "$build/tests/broker/broker-native/server/lumbro-broker" -- \
  bash "$root/tests/e2e/$run" "$root" "$build" "$build/$work_name" "$@"

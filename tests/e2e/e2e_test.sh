#!/usr/bin/env bash
# The end-to-end test: two Wine PCs on the test LAN with the real broker, the
# real exe on both, driven through their windows. A wrong code first, the
# new PC's link dropped inside the large file and Connect pressed again, then
# a second run over the same data with the broker stopped once the code is
# claimed. Both PCs share one X display of the test's own, so that other
# tests' windows never cover theirs (screenshots read the screen). Needs root.
#
#   e2e_test.sh ROOT BUILD
set -euo pipefail
root=$1 build=$2
work=$build/e2e
sample=$work/sample-profile
if [ ! -f "$sample/.complete" ]; then
  rm -rf "$sample"
  python3 "$root/tests/e2e/sample_profile.py" old-profile "$sample"
  touch "$sample/.complete"
fi
read -r display xvfb_pid < <("$root/scripts/xvfb-start")
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
"$root/scripts/testlan" --tag auto --broker "$build/tests/broker/broker-native/server/lumbro-broker" -- \
  bash "$root/tests/e2e/transfer_run.sh" "$root" "$build" "$work/run" "$sample" wrong-code dropout rerun

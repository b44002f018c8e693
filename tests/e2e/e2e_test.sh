#!/usr/bin/env bash
# The end-to-end test: two Wine PCs on the test LAN with the real broker, the
# real exe on both, driven through their windows. A wrong code first, the
# new PC's link dropped inside the large file and Connect pressed again, then
# a second run over the same data with the broker stopped once the code is
# claimed. Needs DISPLAY (scripts/test starts Xvfb) and root.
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
exec "$root/scripts/testlan" --tag auto --broker "$build/tests/broker/broker-native/server/lumbro-broker" -- \
  bash "$root/tests/e2e/transfer_run.sh" "$root" "$build" "$work/run" "$sample" wrong-code dropout rerun

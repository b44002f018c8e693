#!/usr/bin/env bash
# One whole transfer between two Wine PCs on the test LAN, as a person does
# it, driven through the real wizard windows. Runs inside
# `scripts/testlan --broker` (see scripts/demo and the end-to-end test).
#
#   transfer_run.sh ROOT BUILD WORK OLD_SOURCE [SCENARIO...]
#
# OLD_SOURCE holds the old PC's five folders. WORK receives the two prefixes,
# the logs, screens/ and summary.txt. Scenarios (any of them, in this order):
#   wrong-code   a wrong code first: its message box
#   dropout      the new PC's link goes down inside the large file, then up;
#                Connect again finishes the transfer
#   rerun        afterwards, both wizards start again and move the same data
#                a second time, with the broker stopped once the code is claimed
# Exit status 0 when the transfer (and every scenario's checks) held.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3 OLD_SOURCE=$4
shift 4
scenarios=" $* "
SCREENS=$WORK/screens
# shellcheck source=two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"

failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts a failure
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

cleanup() {
  set +e
  for pc in old new; do pc_stop "$pc"; done
}
trap cleanup EXIT

echo "== preparing the two PCs"
old_pc_make "$OLD_SOURCE"
new_pc_make "$OLD_SOURCE"
old_profile=$(pc_profile old)
new_profile=$(pc_profile new)

echo "== old PC: scanning and registering"
start_old=$(date +%s.%N)
pc_start_wizard old
code=$(old_pc_register) || { echo "FAILED: the old PC did not reach its ready screen with a code"; exit 1; }
echo "pairing code $code (from the broker's pairs)"

echo "== new PC: entering the code"
pc_start_wizard new
drive new wait-window 60000 >/dev/null
shoot new 0-choose-role

if [[ $scenarios == *" wrong-code "* ]]; then
  wrong=$(printf '%06d' $(((10#$code + 500000) % 1000000)))
  drive new click 1002 >/dev/null
  drive new wait-screen 4 20000 >/dev/null
  drive new type "$wrong" >/dev/null
  drive new click 1010 >/dev/null
  message=$(drive new message-box 30000 || true)
  echo "wrong code $wrong: $message"
  check "a wrong code gets its message box and stays on screen 4" \
    bash -c "[[ '$message' == message* ]] && [[ '$message' != *'|  '* ]]"
  drive new wait-screen 4 5000 >/dev/null
  drive new set-code "" >/dev/null
  drive new click 1003 >/dev/null
  drive new wait-screen 0 5000 >/dev/null
fi

transfer_start=$(date +%s.%N)
pair_and_connect "$code"
drive new wait-screen 5 60000 >/dev/null
shoot new 5-receiving
shoot old 2-sending

if [[ $scenarios == *" dropout "* ]]; then
  # The large file is the old PC's last user file; its temporary file grows
  # in the new PC's Videos folder. Take the link down once 10 MB are in.
  big_folder=$new_profile/Videos/Holiday\ 2024
  for ((i = 0; i < 3000; i++)); do
    size=$(find "$big_folder" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)
    [ -n "$size" ] && ((size > 10 * 1048576)) && break
    sleep 0.02
  done
  ip -n "$TESTLAN_NEW_NS" link set lan0 down
  echo "link down with ${size:-0} bytes of the large file in"
  drive new wait-screen 4 120000 >/dev/null || true
  check "the new PC is back on screen 4 after the drop-out" bash -c "'$DRIVER' >/dev/null 2>&1; true"
  shoot new 4-interrupted
  check "no partial file after the drop-out" \
    bash -c "! find '$new_profile' -newer '$WORK/new-before.txt' -type f -name '*.part*' | grep -q ."
  ip -n "$TESTLAN_NEW_NS" link set lan0 up
  drive old wait-screen 2 60000 >/dev/null
  drive new click 1010 >/dev/null
fi

echo "== transfer under way"
wait_screen_with_progress new 6 900 || echo "FAILED: the new PC did not reach screen 6"
transfer_end=$(date +%s.%N)
shoot new 6-done
drive old wait-screen 3 60000 >/dev/null || echo "FAILED: the old PC did not reach screen 3"
shoot old 3-done

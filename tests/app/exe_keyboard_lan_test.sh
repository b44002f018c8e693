#!/usr/bin/env bash
# The real wizard on both PCs of the test LAN, worked with the keyboard only:
# every step is a key pressed through the system's input (the GUI driver's
# "keys" command), never a click. At each step it checks the screen and the
# control that has the focus. Runs inside `scripts/testlan --broker`:
#
#   exe_keyboard_lan_test.sh ROOT BUILD WORK
#
# Prints one "ok:" or "FAILED:" line per check; exit status 0 when all held.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
SCREENS=$WORK/screens
rm -rf "$WORK"
mkdir -p "$WORK"
# shellcheck source=../e2e/two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"
stop_pcs_on_exit

# at PC SCREEN FOCUS: the PC shows SCREEN and control FOCUS has the focus.
# The focus moves in the step right after the screen's controls are shown,
# so a driver looking from outside may catch the moment between the two: it
# looks at the focus again for up to 3 s.
at() {
  local out i
  out=$(drive "$1" wait-screen "$2" 180000 2>/dev/null | tail -1 || true)
  if [ "$out" = "screen $2" ]; then
    for i in $(seq 1 15); do
      out="screen $2 $(drive "$1" focus 2>/dev/null | tail -1 || true)"
      [ "$out" = "screen $2 focus $3" ] && return 0
      sleep 0.2
    done
  fi
  echo "  expected: screen $2 focus $3"
  echo "  got:      $out"
  drive "$1" no-message-box 100 >/dev/null || true
  return 1
}
keys() { drive "$1" keys "$2" >/dev/null; }
message() { drive "$1" message-box 60000 | tail -1 || true; }

echo "== old PC"
pc_make old
pc_start_wizard old
pc_window_ready old
check "the old PC starts on screen 0 with the focus on its role button" at old 0 1001
keys old tab
check "Tab moves to the new PC's role" at old 0 1002
keys old shift+tab
check "Shift+Tab moves back" at old 0 1001
keys old down
check "the arrow moves within the role buttons" at old 0 1002
keys old up,space
check "Space on the old PC's role reaches the ready screen, focus on Back" at old 2 1003
shoot old keyboard-ready
line=$(broker_wait_pair waiting 30) || true
code=${line%% *}
check "the old PC registered a pair" test -n "$code"

echo "== new PC"
pc_make new
pc_start_wizard new
pc_window_ready new
check "the new PC starts on screen 0 with the focus on the first role button" at new 0 1001
keys new down,enter
check "Enter on the new PC's role shows the code screen, focus in the code field" at new 4 1005
wrong=$(printf '%06d' $(((10#$code + 500000) % 1000000)))
keys new "$(echo "$wrong" | sed 's/./&,/g; s/,$//'),enter"
out=$(message new)
check "Enter presses Connect: a wrong code gets the refusal box" \
  bash -c '[[ $1 == "message Talvo New PC Lumbro | "?* && $1 != *"6-digit pairing code shown"* ]]' _ "$out"
echo "  $out"
check "after the box the focus is back in the code field" at new 4 1005
keys new tab
check "Tab from the code field goes to Connect" at new 4 1010
keys new tab
check "then to Back" at new 4 1003
keys new escape
check "Escape goes back to screen 0" at new 0 1001
keys new tab,enter
check "Tab and Enter take the new PC's role again" at new 4 1005
# Shift+Tab and Tab come back into the field with its text selected, so the
# right code replaces the wrong one.
keys new "tab,shift+tab,$(echo "$code" | sed 's/./&,/g; s/,$//')"
check "the typed code replaced the old one" equals "$(drive new code | tail -1)" "code $code"
shoot new keyboard-code
keys new enter
check "Enter connects: the new PC receives and finishes, focus on its first button" at new 6 1013
check "the old PC finishes, focus on the trade-in button" at old 3 1004
shoot new keyboard-done

echo "== old PC again: Escape on the ready screen"
drive old close wait-exit 30000 >/dev/null || true
pc_start_wizard old
pc_window_ready old
keys old space
check "Space starts the old PC's role again" at old 2 1003
keys old escape
check "Escape on the ready screen goes back to screen 0" at old 0 1001

for pc in old new; do drive "$pc" close wait-exit 30000 >/dev/null || true; done
echo "== $failures failed"
[ "$failures" -eq 0 ]

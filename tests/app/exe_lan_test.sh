#!/usr/bin/env bash
# The real wizard with its real workers on the test LAN, worked by the GUI
# driver: the old PC's role, Back and closing on the ready screen, and the
# new PC's Connect with codes that the claim refuses. Runs inside
# `scripts/testlan --broker`:
#
#   exe_lan_test.sh ROOT BUILD WORK
#
# WORK receives both prefixes, the driver logs and screens/. Prints one
# "ok:" or "FAILED:" line per check; exit status 0 when every check held.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
SCREENS=$WORK/screens
rm -rf "$WORK"
mkdir -p "$WORK"
# shellcheck source=../e2e/two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"
stop_pcs_on_exit

# Listening TCP sockets in the old PC's namespace (the broker has a host of
# its own).
listeners() { ip netns exec "$TESTLAN_OLD_NS" ss -Hltn | awk '{print $4}'; }
no_listener() {
  local i
  for i in $(seq 1 30); do [ -z "$(listeners)" ] && return 0; sleep 0.1; done
  return 1
}
exports() { grep -c '^export' "$(pc_prefix old)/drive_c/netsh-standin.log" 2>/dev/null || true; }
waiting_pairs() { broker_pairs 2>/dev/null | awk '$2 == "waiting"' | wc -l; }
opened_line() {  # waits for line $1 of the old PC's open log and prints it
  local log i
  log=$(pc_prefix old)/drive_c/open-standin.log
  for i in $(seq 1 100); do
    [ -f "$log" ] && [ "$(wc -l <"$log")" -ge "$1" ] && { sed -n "${1}p" "$log"; return 0; }
    sleep 0.1
  done
  return 1
}
not() { ! "$@"; }

echo "== old PC"
pc_make old
# An export folder left by a wizard that no longer runs (no process has this
# id): the next start wipes it. The prefixes' TMP is the profile's Temp.
old_profile=$(pc_profile old)
stale=${old_profile:?}/Temp/talvo_pcl_wifi_4000000000_77
mkdir -p "$stale"
printf '<keyMaterial>left behind</keyMaterial>' >"$stale/Wi-Fi-Old.xml"
pc_start_wizard old
drive old wait-window 60000 >/dev/null
drive old clicks 1001 2 >/dev/null
check "the old PC reaches the ready screen" drive old wait-screen 2 180000
shoot old ready
check "two quick clicks started one worker (one export)" equals "$(exports)" 1
check "one pair registered" equals "$(waiting_pairs)" 1
check "the listener is open on the ready screen" test -n "$(listeners)"
check "the start wiped the stale export folder" not test -e "$stale"
check "no exported profile waits in the temporary folder" test -z "$(pc_profile_leftovers old)"

drive old click 1004 >/dev/null
url=$(opened_line 1 || true)
check "trade-in opens the broker's page for this PC" \
  bash -c '[[ $1 == open$'"'"'\t'"'"'https://* && $1 == *"&model="* ]]' _ "$url"
echo "  $url"

drive old click 1003 >/dev/null
check "Back shows the role buttons" drive old wait-screen 0 5000
check "Back closed the listener" no_listener
check "Back wiped the exported profiles" test -z "$(pc_profile_leftovers old)"
sleep 3  # the stopped worker ends at its next check
drive old click 1001 >/dev/null
check "the role starts a fresh run once the worker has ended" drive old wait-screen 2 180000
check "the fresh run exported again" equals "$(exports)" 2
check "the fresh run registered a second pair" equals "$(waiting_pairs)" 2

out=$(drive old close wait-exit 30000 || true)
check "closing on the ready screen exits with code 0" equals "$(echo "$out" | tail -1)" "exit 0"
check "closing closed the listener" no_listener
check "closing left no profile file" test -z "$(pc_profile_leftovers old)"

# Closing while netsh.exe is still exporting: the export is ended before the
# wipe, so it never writes profiles (keys in clear) after the window is gone.
# The stand-in sleeps before it does anything, and logs the export only then.
netsh_running() {
  local pid
  for pid in $(ip netns pids "$TESTLAN_OLD_NS"); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qi 'netsh\.exe' && return 0
  done
  return 1
}
wait_netsh_running() {
  local i
  for i in $(seq 1 200); do netsh_running && return 0; sleep 0.1; done
  return 1
}
PC_ENV=(LUMBRO_NETSH_DELAY_MS=6000)
pc_start_wizard old
PC_ENV=()
drive old wait-window 60000 >/dev/null
drive old click 1001 >/dev/null
check "the export is running" wait_netsh_running
out=$(drive old close wait-exit 30000 || true)
check "closing during the export exits with code 0" equals "$(echo "$out" | tail -1)" "exit 0"
sleep 7
check "the export was ended before it wrote anything" equals "$(exports)" 2
check "no export process is left running" not netsh_running
check "closing during the export left no profile file" test -z "$(pc_profile_leftovers old)"

# Windows ends the session (sign-out, shut-down) while netsh.exe has written
# its profiles and is still running: the wizard stops the export and wipes
# at once, so no key stays on disk even if the process is then killed.
profiles_written() {
  local i
  for i in $(seq 1 200); do [ -n "$(pc_profile_leftovers old | grep -i '\.xml$')" ] && return 0; sleep 0.1; done
  return 1
}
PC_ENV=(LUMBRO_NETSH_LATE_MS=4000)
pc_start_wizard old
PC_ENV=()
drive old wait-window 60000 >/dev/null
drive old click 1001 >/dev/null
check "the export has written profiles" profiles_written
drive old post 0x16 1 >/dev/null  # WM_ENDSESSION, the session is ending
sleep 1
check "the session end wiped the profiles at once" test -z "$(pc_profile_leftovers old)"
sleep 5
check "the session end ended the export (no late profile)" test -z "$(pc_profile_leftovers old)"
check "no export process is left after the session end" not netsh_running
out=$(drive old close wait-exit 30000 || true)
check "the wizard still closes with code 0" equals "$(echo "$out" | tail -1)" "exit 0"

echo "== new PC"
pc_make new
pc_start_wizard new
drive new wait-window 60000 >/dev/null
drive new click 1002 >/dev/null
drive new wait-screen 4 10000 >/dev/null
drive new type 12345 click 1010 >/dev/null
out=$(drive new message-box 15000 | tail -1 || true)
check "Connect with 12345 asks for six digits" equals "$out" \
  "message Talvo New PC Lumbro | Please enter the 6-digit pairing code shown on your Old PC (e.g. 482-915)."
drive new set-code abc123456 click 1010 >/dev/null
out=$(drive new message-box 60000 | tail -1 || true)
check "Connect with abc123456 claims 123456, which the broker refuses" \
  bash -c '[[ $1 == "message Talvo New PC Lumbro | "?* && $1 != *"6-digit pairing code shown"* ]]' _ "$out"
echo "  $out"
check "a refused claim stays on the code screen" drive new wait-screen 4 5000
shoot new refused
out=$(drive new close wait-exit 30000 || true)
check "the new PC closes with code 0" equals "$(echo "$out" | tail -1)" "exit 0"

echo "== $failures failed"
[ "$failures" -eq 0 ]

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
#   dropout      the new PC's link goes down inside the large file; the new
#                PC says it is reconnecting, gives up after 2 minutes; the
#                link comes up and Connect again finishes the transfer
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
stop_pcs_on_exit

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
check "the old PC shows the code and its ready headline" \
  screen_shows old 2-ready "${code:0:3} - ${code:3:3}"
check "... with the estimate" screen_shows old 2-ready "Trade-In Estimate"

echo "== new PC: entering the code"
pc_start_wizard new
pc_window_ready new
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
  # The large file is the old PC's last user file; it grows under a
  # temporary name in the new PC's Videos folder. The old PC's link is held
  # to 20 MB/s meanwhile, so the file is surely caught half-way: the new
  # PC's link goes down once 10 MB of it are in.
  ip netns exec "$TESTLAN_OLD_NS" tc qdisc add dev lan0 root tbf rate 160mbit burst 256kb latency 100ms
  big_folder="$new_profile/Videos/Holiday 2024"
  size=0
  for ((i = 0; i < 30000; i++)); do
    size=$(find "$big_folder" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1 || true)
    size=${size:-0}
    ((size > 10 * 1048576)) && break
    sleep 0.02
  done
  ip -n "$TESTLAN_NEW_NS" link set lan0 down
  ip netns exec "$TESTLAN_OLD_NS" tc qdisc del dev lan0 root
  echo "Wi-Fi drops out with $size bytes of the large file in"
  # The new PC sees the break once its wait for data runs out (60 s), says
  # that it is reconnecting and tries again every 2 s for 2 minutes before
  # it gives up.
  says_reconnecting() {
    local i
    for ((i = 0; i < 30; i++)); do
      shoot new 5-reconnecting
      screen_shows new 5-reconnecting "Connection to the old PC was lost" >/dev/null && return 0
      sleep 3
    done
    return 1
  }
  check "the new PC says that it is reconnecting" says_reconnecting
  check "the new PC goes back to screen 4 after 2 minutes of trying" drive_quiet new wait-screen 4 150000
  shoot new 4-interrupted
  # The texts are those of the last attempt: with the link still down, the
  # old PC could not be reached.
  check "... showing that the old PC could not be reached" \
    screen_shows new 4-interrupted "Could not reach Old PC over your local network."
  check "no partial or temporary file after the drop-out" \
    test -z "$(find "$big_folder" -type f 2>/dev/null)"
  # Wi-Fi comes back: the link is up and, as DHCP would, the default route
  # through the router (taken away with the link) is given again.
  ip -n "$TESTLAN_NEW_NS" link set lan0 up
  ip -n "$TESTLAN_NEW_NS" route replace default via "$TESTLAN_GATEWAY_IP" dev lan0
  drive new click 1010 >/dev/null
fi

echo "== transfer under way"
check "the new PC reaches screen 6" wait_screen_with_progress new 6 900
transfer_end=$(date +%s.%N)
shoot new 6-done
check "the old PC reaches screen 3" drive_quiet old wait-screen 3 60000
shoot old 3-done
check "the new PC's completion text" screen_shows new 6-done "All Done! Moved"
check "the old PC's completion text" screen_shows old 3-done "Transfer Complete! Your Files Are on Your New PC."
pair_line=$(broker_pairs | awk -v c="$code" '$1 == c')
echo "broker: $pair_line"
# Both PCs reach the broker through their home router, which masquerades
# them: the broker knows them only by the router's public address.
broker_clients() {  # ACTION: the client addresses of its successful requests
  sed -n "s/.* action=$1 result=ok[a-z_]* .* client=\([^ ]*\)$/\1/p" "$TESTLAN_SERVER_LOG" | sort -u | tr '\n' ' '
}
check "the broker saw the old PC at the router's public address $TESTLAN_PUBLIC_IP" \
  test "$(broker_clients create_old_pc_pair)" = "$TESTLAN_PUBLIC_IP "
check "... and the new PC there too" test "$(broker_clients claim_pair_on_new_pc)" = "$TESTLAN_PUBLIC_IP "

echo "== checking the new PC"
verify_args=("$old_profile" "$new_profile" --collisions "$WORK/collisions.txt" --before "$WORK/new-before.txt"
  --extra "Desktop/Reinstall Common Apps (Talvo).html" --extra "Desktop/Transfer Receipt (Talvo).html"
  --extra "Desktop/Old PC Bookmarks/Chrome Bookmarks (Old PC).json")
check "every old PC file is on the new PC byte for byte, the new PC's own files untouched" \
  python3 "$ROOT/tests/e2e/verify_transfer.py" "${verify_args[@]}"
python3 "$ROOT/tests/e2e/verify_transfer.py" "${verify_args[@]}" --json >"$WORK/verify.json" || true

old_app=$old_profile/AppData/Local
new_app=$new_profile/AppData/Local
check "Chrome bookmarks beside the browser's own on the Desktop" \
  cmp -s "$old_app/Google/Chrome/User Data/Default/Bookmarks" \
         "$new_profile/Desktop/Old PC Bookmarks/Chrome Bookmarks (Old PC).json"
check "the new PC's own Chrome bookmarks untouched" \
  test "$(stat -c %s "$new_app/Google/Chrome/User Data/Default/Bookmarks")" = 5120
check "Edge bookmarks in place" \
  cmp -s "$old_app/Microsoft/Edge/User Data/Default/Bookmarks" "$new_app/Microsoft/Edge/User Data/Default/Bookmarks"

# What the new PC imported (size and SHA-256 of each file netsh was given,
# whose name is a temporary one), against the whole profiles that the
# stand-in exports, from a run of the stand-in itself.
imported=$(awk -F'\t' '$1 == "add" {print $3 "\t" $4}' "$(pc_prefix new)/drive_c/netsh-standin.log" 2>/dev/null | sort)
cp "$(pc_prefix new)/drive_c/netsh-standin.log" "$WORK/netsh.log" 2>/dev/null || true
rm -rf "$WORK/expected-wifi"
mkdir -p "$WORK/expected-wifi"
PC_ENV=('LUMBRO_NETSH_LOG=C:\expected-wifi.log')
pc_wine new "$STANDINS/netsh.exe" wlan export profile key=clear \
  "folder=$(WINEPREFIX=$(pc_prefix new) "$WINE" winepath -w "$WORK/expected-wifi" | tr -d '\r')" >/dev/null 2>&1 || true
expected_wifi=$(cd "$WORK/expected-wifi" && for f in *.xml; do
  size=$(stat -c %s "$f")
  ((size >= 33 && size <= 262143)) && printf '%s\t%s\n' "$size" "$(sha256sum <"$f" | cut -d' ' -f1)"
done | sort)
PC_ENV=()
check "every whole Wi-Fi profile imported exactly once ($(echo "$expected_wifi" | grep -c .) profiles)" \
  test -n "$expected_wifi" -a "$imported" = "$expected_wifi"
check "no profile file left in either PC's temporary folder" \
  test -z "$(pc_profile_leftovers old)$(pc_profile_leftovers new)"

guide="$new_profile/Desktop/Reinstall Common Apps (Talvo).html"
check "the reinstall guide on the new PC's Desktop lists the old PC's applications" \
  bash -c 'grep -q "Google Chrome" "$1" && grep -q "Spotify" "$1" && grep -q "7-Zip" "$1"' _ "$guide"
token=$(pc_wine new reg query 'HKCU\Software\Talvo\Cloud' /v SyncToken 2>/dev/null | tr -d '\r' | awk '/SyncToken/ {print $NF}')
echo "$token" >"$WORK/registry.txt"
check "SyncToken in the new PC's registry" test "${#token}" -ge 32
old_bytes=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["old_bytes"])' "$WORK/verify.json")
check "the broker's pair is complete with a byte count" \
  bash -c '[[ "$1" == "$2 complete "* ]] && [ "${1##* }" -ge "$3" ]' _ "$pair_line" "$code" "$old_bytes"
broker_pairs >"$WORK/broker-pairs.txt" || true
old_files=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["old_files"])' "$WORK/verify.json")
# Both bookmark files count among the files moved.
check "the new PC counts every file it moved" screen_shows new 6-done "Moved $((old_files + 2)) Files"

seconds=$(echo "$transfer_end - $transfer_start" | bc)
wifi_imported=$(echo "$imported" | grep -c . || true)
{
  echo "files moved: $old_files user files ($old_bytes bytes), the Chrome and Edge bookmarks, $wifi_imported Wi-Fi profiles"
  printf 'time from Connect to the completion screen: %.1f s\n' "$seconds"
  printf 'rate: %.1f MB/s (MB = 1,048,576 bytes)\n' "$(echo "$old_bytes / 1048576 / $seconds" | bc -l)"
  echo "on the new PC and not the same on the old PC:"
  python3 -c 'import json,sys; [print("  " + r) for r in json.load(open(sys.argv[1]))["new_differs"]]' "$WORK/verify.json"
  echo "broker's final state of the pair: $pair_line"
} >"$WORK/summary.txt"

if [[ $scenarios == *" rerun "* ]]; then
  echo "== a second run over the same data, the broker stopped once the code is claimed"
  # The browsers' bookmark copies on the Desktop are left out: a browser
  # that now holds bookmarks gets the incoming ones as a Desktop copy. So is
  # the receipt, which every run writes anew.
  listing_without_copies() {
    python3 "$ROOT/tests/e2e/verify_transfer.py" --listing "$new_profile" |
      grep -v -e $'\tDesktop/Old PC Bookmarks/' -e $'\tDesktop/Transfer Receipt (Talvo).html'
  }
  listing_without_copies >"$WORK/new-after-first-run.txt"
  for pc in old new; do drive "$pc" close >/dev/null; drive "$pc" wait-exit 20000 >/dev/null || true; done
  pc_start_wizard old
  code2=$(old_pc_register) || { echo "FAILED: the old PC did not register again"; exit 1; }
  pc_start_wizard new
  pc_window_ready new
  pair_and_connect "$code2"
  drive new wait-screen 5 60000 >/dev/null
  for pid in $(ip netns pids "$TESTLAN_BROKER_NS"); do
    [ "$(cat /proc/$pid/comm 2>/dev/null)" = lumbro-broker ] && kill "$pid"
  done
  echo "broker stopped"
  check "the second run completes without the broker" drive_quiet new wait-screen 6 600000
  shoot new 6-done-without-broker
  check "... with its completion text" screen_shows new 6-done-without-broker "All Done! Moved"
  check "the old PC completes too" drive_quiet old wait-screen 3 60000
  listing_without_copies >"$WORK/new-after-second-run.txt"
  check "a second run over the same data adds no files and changes none" \
    diff "$WORK/new-after-first-run.txt" "$WORK/new-after-second-run.txt"
fi

cat "$WORK/summary.txt"
echo "screens: $SCREENS"
((failures == 0)) && echo "end to end: all checks held" || echo "end to end: $failures check(s) FAILED"
exit $((failures > 0))

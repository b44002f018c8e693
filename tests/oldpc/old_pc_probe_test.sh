#!/usr/bin/env bash
# old_pc_probe.exe in the test LAN against the broker service (run by
# scripts/testlan --broker --in old, WINEPREFIX the old PC's prefix):
#   1. a whole run: the code printed with screen 2 is the broker's waiting
#      pair; no exported Wi-Fi profile is on disk while the code is shown;
#      six idle connections and one that trickles bytes wait on the old PC's
#      port, yet a test receiver that claims the code is served at once and
#      takes the stream; the probe shows screen 3 and ends; the broker has
#      the pair complete; no export folder is left in the temporary folder;
#   2. the window closed during the scan: the probe ends and the broker
#      never saw a registration.
#   tests/oldpc/old_pc_probe_test.sh PROBE RECEIVER BROKER
set -euo pipefail
probe=$1 receiver=$2 broker=$3
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
wineserver=$(dirname "$("$scripts/wine-path")")/wineserver
work=$(mktemp -d)
probe_pid=
trap 'exec 7>&- 2>/dev/null || true; [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true; WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$scripts/wine-machine-fixture" "$WINEPREFIX"
pairs() { "$broker" pairs --db "$TESTLAN_BROKER_DB"; }
fail() { echo "FAIL: $*" >&2; echo "--- probe output" >&2; cat "$work/probe.log" >&2 || true; exit 1; }
wait_for_line() {  # PATTERN SECONDS
  for _ in $(seq $(($2 * 10))); do
    grep -qE "$1" "$work/probe.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
start_probe() {
  rm -f "$work/commands"
  mkfifo "$work/commands"
  "$scripts/wine-run" "$probe" <"$work/commands" >"$work/probe.log" 2>/dev/null &
  probe_pid=$!
  exec 7>"$work/commands"
}
temp_leftovers() { find "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp -maxdepth 1 -name 'talvo_pcl_wifi_*' 2>/dev/null; }

echo "== whole run"
start_probe
wait_for_line '^code [0-9]{6}' 90 || fail "no code"
code=$(sed -n 's/^code //p' "$work/probe.log" | tr -d '\r')
grep -q '^screen 2' "$work/probe.log" || fail "no screen 2 with the code"
grep -q "^text Ready to Move .* Wi-Fi Networks | Open Talvo-PC-Lumbro.exe on your NEW PC .*Listening securely on ${TESTLAN_OLD_IP//./\\.}:[0-9]*\\.\\.\\." \
  "$work/probe.log" || fail "no ready texts"
pairs | grep -q "^$code waiting 0$" || fail "broker pairs: $(pairs)"
[ -z "$(temp_leftovers)" ] || fail "exported profiles on disk while the code is shown: $(temp_leftovers)"
port=$(sed -n "s/.*Listening securely on ${TESTLAN_OLD_IP//./\\.}:\\([0-9]*\\)\\.\\.\\..*/\\1/p" "$work/probe.log" | head -n 1)
idle=()
for _ in 1 2 3 4 5 6; do
  exec {fd}<>"/dev/tcp/$TESTLAN_OLD_IP/$port"
  idle+=("$fd")
done
(exec 3<>"/dev/tcp/$TESTLAN_OLD_IP/$port"; for _ in $(seq 40); do printf x >&3 || exit 0; sleep 1; done) &
trickler=$!
sleep 1
started=$SECONDS
"$scripts/wine-run" "$receiver" "$code" >"$work/receiver.log" 2>/dev/null || { cat "$work/receiver.log" >&2; fail "receiver"; }
took=$((SECONDS - started))
kill "$trickler" 2>/dev/null || true
for fd in "${idle[@]}"; do exec {fd}>&-; done
grep -q '^item __meta__/installed_apps.txt ' "$work/receiver.log" || fail "no meta item"
# The claim and the stream take a few seconds; waiting out the idle
# connections one after another would take 15 s each.
[ "$took" -lt 12 ] || fail "the receiver was kept waiting ${took}s by idle connections"
wait $probe_pid || fail "probe exit status"
exec 7>&-
grep -q '^screen 3' "$work/probe.log" || fail "no screen 3"
[ "$(tail -n 1 "$work/probe.log" | tr -d '\r')" = end ] || fail "last line is not end"
pairs | grep -q "^$code complete " || fail "broker pairs after the run: $(pairs)"
[ -z "$(temp_leftovers)" ] || fail "export folder left: $(temp_leftovers)"

echo "== window closed during the scan"
before=$(pairs | wc -l)
LUMBRO_NETSH_DELAY_MS=4000 start_probe
wait_for_line '^screen 1' 30 || fail "no screen 1"
sleep 1
echo close >&7
wait $probe_pid || fail "probe exit status after close"
exec 7>&-
[ "$(tail -n 1 "$work/probe.log" | tr -d '\r')" = end ] || fail "last line is not end"
grep -q '^screen 2' "$work/probe.log" && fail "screen 2 after close"
[ "$(pairs | wc -l)" = "$before" ] || fail "a registration reached the broker: $(pairs)"
[ -z "$(temp_leftovers)" ] || fail "export folder left: $(temp_leftovers)"
echo "old_pc_probe: all passed"

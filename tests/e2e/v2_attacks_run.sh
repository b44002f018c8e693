#!/usr/bin/env bash
# Attacks on the LAN link, with the real exe under Wine on the test LAN and
# the real broker, driven by old_pc_probe.exe and new_pc_probe.exe, and
# lan_peer (a native program) as the attacker or a hand-made old PC. Runs
# inside `scripts/testlan --broker`.
#
#   v2_attacks_run.sh ROOT BUILD WORK [CASE...]
#
# Cases (all of them when none is named):
#   names        an old PC of the first protocol made by lan_peer registers
#                without "lan_protocol" and sends "AC..DC - Back in
#                Black.mp3" and "Notes 2019..2020/a.txt" (they arrive whole)
#                and "x/../escape.txt" (refused, nowhere on the new PC, named
#                in the receipt). Needs only the first protocol.
#   downgrade    the real old PC registers (so the claim answers
#                "lan_protocol":2) and the broker's lan_port is pointed at a
#                fake old PC that answers with a first-protocol hello and,
#                knowing K, streams a file: the new PC never writes it, never
#                shows its done screen, and never acknowledges.
#   done-replay  the lan_port points at a relay on the old PC's host that
#                flips a bit in the tag of every DONE and records M1 and M3:
#                the old PC does not complete (no screen 3, no completion of
#                its own at the broker) and keeps waiting; M1 and M3 replayed
#                from the new PC's host get a fresh M2 and not a byte more.
#   tamper       the relay flips one bit inside a frame of the first
#                connection: the new PC reconnects by itself, asks to resume
#                no later than the first byte of the tampered frame (nothing
#                of it was written), ends with exactly the old PC's files,
#                and the old PC completes.
# downgrade and done-replay share one run of the real old PC; tamper has
# one of its own, as the new PC that received everything in done-replay
# reported completion, which makes that pair's code unclaimable.
#
# The relay and the fake take the old PC's place by changing the pair's
# lan_port in the broker's database before the new PC claims: the claim
# answer then sends the new PC to them, at the old PC's own address.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
shift 3
CASES=("$@")
((${#CASES[@]})) || CASES=(names downgrade done-replay tamper)
SCREENS=$WORK/screens
mkdir -p "$WORK"
# What an earlier run here left must not pass for this run's.
rm -f "$WORK"/*.log "$WORK/handshake.bin"
# shellcheck source=two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"
# shellcheck source=probe_pcs.sh
. "$ROOT/tests/e2e/probe_pcs.sh"

CRAFTED_PORT=50231
FAKE_PORT=50232
DONE_RELAY_PORT=50233
TAMPER_RELAY_PORT=50234
TAMPER_FRAME=60   # past the meta item and the Wi-Fi profiles, inside the large file
NEW_PC_WAIT=240   # seconds for a new PC's session, reconnection included
DOWNGRADE_WATCH=25

cleanup() {
  set +e
  exec 7>&- 2>/dev/null
  for pid in "${peer_pids[@]}" $old_probe_pid; do kill "$pid" 2>/dev/null; done
  for pc in old new; do pc_stop "$pc"; done
}
trap cleanup EXIT

wanted() { local c; for c in "${CASES[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }
# Runs new_pc_probe.exe on the new PC with CODE, its lines in WORK/NAME.log,
# until it ends or SECONDS pass (then its Wine server is stopped).
new_probe() {
  local name=$1 code=$2 seconds=${3:-$NEW_PC_WAIT} pid i
  pc_wine new "$NEW_PROBE" "$CODE" 2>/dev/null | tr -d '\r' >"$WORK/$name.log" &
  pid=$!
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && pc_stop new
  wait "$pid" 2>/dev/null || true
}
# Whether every DONE in relay log $1 counts each item of M2 (its
# item_count less the meta item) once, with none unsaved; at least one DONE.
done_accounts_for_all() {
  awk '$1 == "m2" { items = $4 - 1 }
       $1 == "done" { dones++; if ($4 + $6 + $8 + $10 + $12 != items || $10 != 0) { print "  " $0 " for " items " items"; bad = 1 } }
       END { exit bad || !dones }' "$1"
}
old_completions() { grep -c 'action=report_complete result=ok_old_pc ' "$TESTLAN_SERVER_LOG" || true; }

pc_make new
NEW_PROFILE=$(pc_profile new)
RECEIPT=$NEW_PROFILE/Desktop/"Transfer Receipt (Talvo).html"

if wanted names; then
  echo "== names with two dots, from a first-protocol old PC of our own"
  new_pc_afresh
  names=$WORK/names
  rm -rf "$names"
  mkdir -p "$names"
  head -c 123456 /dev/urandom >"$names/song.mp3"
  head -c 777 /dev/urandom >"$names/a.txt"
  head -c 555 /dev/urandom >"$names/escape.txt"
  start_peer crafted crafted-old-v1 --ip "$TESTLAN_OLD_IP" --port "$CRAFTED_PORT" --ca "$TESTLAN_CA" \
    "Documents/AC..DC - Back in Black.mp3=$names/song.mp3" \
    "Documents/Notes 2019..2020/a.txt=$names/a.txt" \
    "Documents/x/../escape.txt=$names/escape.txt"
  if wait_line "$WORK/crafted.log" '^code [0-9]{6}$' 30; then
    CODE=$(sed -n 's/^code //p' "$WORK/crafted.log")
    check "the pair was registered without lan_protocol" equals "$(pair_column "$CODE" lan_protocol)" 1
    new_probe new-names "$CODE"
    check "the new PC reaches its done screen" has_line "$WORK/new-names.log" '^screen 6$'
    check "the old PC of our own was answered DONE" wait_line "$WORK/crafted.log" '^reply DONE$' 10
    check "\"AC..DC - Back in Black.mp3\" arrived whole" \
      cmp "$names/song.mp3" "$NEW_PROFILE/Documents/AC..DC - Back in Black.mp3"
    check "\"Notes 2019..2020/a.txt\" arrived whole" cmp "$names/a.txt" "$NEW_PROFILE/Documents/Notes 2019..2020/a.txt"
    check "\"x/../escape.txt\" is nowhere on the new PC" \
      equals "$(find "$(pc_prefix new)" -name 'escape.txt*' -o -name '.pcl-incoming-*' | sort)" ""
    check "the receipt names \"x/../escape.txt\" among the refused names" \
      bash -c "sed -n '/Refused as unsafe names/,\$p' \"\$1\" | grep -qF '<tr><td>Documents/x/../escape.txt</td>'" _ "$RECEIPT"
    check "the receipt does not call the two-dot names refused" \
      bash -c "! sed -n '/Refused as unsafe names/,\$p' \"\$1\" | grep -qE 'AC\\.\\.DC|2019\\.\\.2020'" _ "$RECEIPT"
    cp "$RECEIPT" "$WORK/receipt-names.html" 2>/dev/null || true
  else
    check "the old PC of our own registered" false
    cat "$WORK/crafted.log"
  fi
  stop_peers
fi

# Closes the old PC's window and waits for the probe to end.
old_pc_end() {
  echo close >&7 || true
  exec 7>&-
  wait "$old_probe_pid" 2>/dev/null || true
  old_probe_pid=
}

if wanted downgrade || wanted done-replay || wanted tamper; then
  echo "== the real old PC"
  source_dir=$WORK/old-source
  rm -rf "$source_dir"
  mkdir -p "$source_dir"/{Desktop,Documents,Pictures,Music,Videos}
  head -c 30000000 /dev/urandom >"$source_dir/Documents/large.bin"
  for i in 1 2 3; do head -c $((i * 50000)) /dev/urandom >"$source_dir/Pictures/photo-$i.jpg"; done
  echo "desk" >"$source_dir/Desktop/note.txt"
  old_pc_make "$source_dir"
fi

if wanted downgrade; then
  echo "== downgrade: a first-protocol hello to a new PC told 2"
  [ -n "$old_probe_pid" ] || old_pc_start
  new_pc_afresh
  head -c 4096 /dev/urandom >"$WORK/downgrade.txt"
  start_peer fake fake-old-v1 "$FAKE_PORT" --key "$KEY" "Documents/downgrade.txt=$WORK/downgrade.txt"
  wait_line "$WORK/fake.log" '^listening' 10 || true
  set_pair_column "$CODE" lan_port "$FAKE_PORT"
  # The new PC may try again for a while: watch it, then end it.
  new_probe new-downgrade "$CODE" "$DOWNGRADE_WATCH"
  check "the new PC reached the fake" has_line "$WORK/fake.log" '^hello sent$'
  check "the new PC opened with the second protocol's M1" has_line "$WORK/fake.log" '^first v2$'
  check "the new PC never spoke the first protocol" bash -c "! grep -q '^first other' '$WORK/fake.log'"
  check "the new PC never acknowledged" bash -c "! grep -q '^ack DONE' '$WORK/fake.log'"
  check "the fake's file is not on the new PC" \
    equals "$(find "$(pc_prefix new)" -name 'downgrade.txt*' -o -name '.pcl-incoming-*')" ""
  check "the new PC did not show its done screen" bash -c "! grep -qE '^screen 6|^text All Done' '$WORK/new-downgrade.log'"
  check "the new PC showed a rejected handshake" has_line "$WORK/new-downgrade.log" '^text Old PC rejected pairing handshake\.'
  stop_peers
fi

if wanted done-replay; then
  echo "== a DONE whose tag does not hold, then M1 and M3 replayed"
  [ -n "$old_probe_pid" ] || old_pc_start
  new_pc_afresh
  start_peer relay-done proxy "$DONE_RELAY_PORT" "$TESTLAN_OLD_IP" "$OLD_PORT" --flip-done \
    --record "$WORK/handshake.bin" --key "$KEY"
  wait_line "$WORK/relay-done.log" '^listening' 10 || true
  set_pair_column "$CODE" lan_port "$DONE_RELAY_PORT"
  completions_before=$(old_completions)
  new_probe new-done "$CODE"
  check "the relay flipped the DONE frame's tag" has_line "$WORK/relay-done.log" '^flipped-done 0$'
  check "the DONE accounts for each of the old PC's items, none unsaved" done_accounts_for_all "$WORK/relay-done.log"
  check "the new PC had every file" same_folders "$source_dir"
  sleep 3
  check "the old PC did not complete (no screen 3)" bash -c "! grep -q '^screen 3' '$OLD_LOG'"
  check "the old PC reported no completion to the broker" equals "$(old_completions)" "$completions_before"
  check "the relay recorded M1, M3 and M2" test -s "$WORK/handshake.bin"
  ip netns exec "$TESTLAN_NEW_NS" "$LAN_PEER" replay "$TESTLAN_OLD_IP" "$OLD_PORT" "$WORK/handshake.bin" \
    >"$WORK/replay.log" 2>&1 && replay_status=0 || replay_status=$?
  check "the replay got a fresh M2" has_line "$WORK/replay.log" '^ns fresh$'
  check "the replay got no byte after M3 and a close" equals "$replay_status" 0
  check "the old PC still did not complete" bash -c "! grep -q '^screen 3' '$OLD_LOG'"
  stop_peers
fi

if wanted tamper; then
  echo "== one bit flipped inside frame $TAMPER_FRAME"
  # The new PC that received everything above reported completion, which
  # makes that pair's code unclaimable: a second run of the old PC.
  [ -z "$old_probe_pid" ] || old_pc_end
  old_pc_start
  new_pc_afresh
  start_peer relay-tamper proxy "$TAMPER_RELAY_PORT" "$TESTLAN_OLD_IP" "$OLD_PORT" --flip-frame "$TAMPER_FRAME" \
    --key "$KEY"
  wait_line "$WORK/relay-tamper.log" '^listening' 10 || true
  set_pair_column "$CODE" lan_port "$TAMPER_RELAY_PORT"
  new_probe new-tamper "$CODE"
  flipped=$(sed -n "s/^flipped 0 frame $TAMPER_FRAME length [0-9]* type 2 item \\([0-9]*\\) from \\([0-9]*\\) to [0-9]*\$/\\1 \\2/p" \
    "$WORK/relay-tamper.log")
  resumed=$(sed -n 's/^m3 1 item \([0-9]*\) offset \([0-9]*\)$/\1 \2/p' "$WORK/relay-tamper.log")
  echo "  tampered frame: item and first byte ${flipped:-?}; second connection asked for ${resumed:-?}"
  sed -n "s/^item 1 index ${resumed% *} /  second connection's ITEM ${resumed% *}: /p" "$WORK/relay-tamper.log"
  check "the relay flipped a bit in a data frame" test -n "$flipped"
  check "the new PC connected again by itself" test -n "$resumed"
  check "the new PC said it was reconnecting" \
    has_line "$WORK/new-tamper.log" '^text Connection to the old PC was lost \| Reconnecting… the transfer will continue where it stopped\.$'
  nothing_of_it_written() {
    [ -n "$flipped" ] && [ -n "$resumed" ] || return 1
    local item=${flipped% *} from=${flipped#* } asked_item=${resumed% *} asked_offset=${resumed#* }
    ((asked_item < item || (asked_item == item && asked_offset <= from)))
  }
  check "the new PC resumed no later than the tampered frame's first byte" nothing_of_it_written
  sed -n 's/^done /  DONE on connection /p' "$WORK/relay-tamper.log"
  check "every DONE accounts for each of the old PC's items, none unsaved" done_accounts_for_all "$WORK/relay-tamper.log"
  check "the new PC reaches its done screen" has_line "$WORK/new-tamper.log" '^screen 6$'
  check "the new PC holds exactly the old PC's files" same_folders "$source_dir"
  check "no temporary file left" equals "$(find "$NEW_PROFILE" -name '.pcl-incoming-*')" ""
  check "the old PC completes" wait_line "$OLD_LOG" '^screen 3$' 30
  check "the old PC reported its completion" test "$(old_completions)" -ge 1
  stop_peers
fi

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]

# The two PCs driven by old_pc_probe.exe and new_pc_probe.exe rather than
# through their windows, with lan_peer's programs on the old PC's host and
# the broker's database at hand: sourced after two_pcs.sh by the LAN runs
# that need them (v2_attacks_run.sh, v2_resume_run.sh), inside
# `scripts/testlan --broker`.
#
# Needs what two_pcs.sh needs.

LAN_PEER=${LAN_PEER:-$BUILD/tests/e2e/lan-peer-native/tests/e2e/lan_peer}
OLD_PROBE=$BUILD/tests/oldpc/old_pc_probe.exe
NEW_PROBE=$BUILD/tests/newpc/new_pc_probe.exe

# Waits up to $3 seconds for a line matching $2 in file $1.
wait_line() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    tr -d '\r' 2>/dev/null <"$1" | grep -qE "$2" && return 0
    sleep 0.1
  done
  return 1
}
has_line() { tr -d '\r' 2>/dev/null <"$1" | grep -qE "$2"; }

# lan_peer in the old PC's namespace, its lines in WORK/NAME.log:
# start_peer NAME ARGS...; stop_peers ends every one started.
peer_pids=()
start_peer() {
  local name=$1
  shift
  ip netns exec "$TESTLAN_OLD_NS" "$LAN_PEER" "$@" >"$WORK/$name.log" 2>&1 &
  peer_pids+=($!)
}
stop_peers() {
  local pid
  for pid in "${peer_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${peer_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  peer_pids=()
}

# One column of the pair CODE in the broker's database: pair_column CODE
# COLUMN; set_pair_column CODE COLUMN VALUE (an integer) changes it.
pair_column() {
  python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select " + sys.argv[3] + " from pairs where code = ?", (sys.argv[2],)).fetchone()[0])' \
    "$TESTLAN_BROKER_DB" "$1" "$2"
}
set_pair_column() {
  python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("update pairs set " + sys.argv[3] + " = ? where code = ?", (int(sys.argv[4]), sys.argv[2]))
db.commit()' "$TESTLAN_BROKER_DB" "$1" "$2" "$3"
}

# The new PC afresh: empty folders, no token, its Wine server running.
new_pc_afresh() {
  pc_stop new
  pc_make new
  pc_reset new
  pc_wine new reg delete 'HKCU\Software\Talvo' /f >/dev/null 2>&1 || true
}

# Whether the new PC's five folders (NEW_PROFILE) hold exactly what DIR's
# do (the wizard's own pages left out).
same_folders() {
  local folder
  for folder in Desktop Documents Pictures Music Videos; do
    diff -r --exclude='Transfer Receipt (Talvo).html' --exclude='Reinstall Common Apps (Talvo).html' \
      "$1/$folder" "$NEW_PROFILE/$folder" || return 1
  done
}

# Starts old_pc_probe.exe on the old PC (its lines in WORK/old-probe-N.log,
# its commands through a FIFO on descriptor 7) and waits for its code:
# CODE, OLD_PORT (where it listens), KEY (K) and OLD_LOG.
old_runs=0
old_probe_pid=
old_pc_start() {
  old_runs=$((old_runs + 1))
  OLD_LOG=$WORK/old-probe-$old_runs.log
  rm -f "$WORK/old-commands"
  mkfifo "$WORK/old-commands"
  pc_wine old "$OLD_PROBE" <"$WORK/old-commands" >"$OLD_LOG" 2>/dev/null &
  old_probe_pid=$!
  exec 7>"$WORK/old-commands"
  wait_line "$OLD_LOG" '^code [0-9]{6}' 180 || { echo "FAILED: the old PC shows no code"; exit 1; }
  CODE=$(tr -d '\r' <"$OLD_LOG" | sed -n 's/^code //p' | head -n 1)
  OLD_PORT=$(pair_column "$CODE" lan_port)
  KEY=$(pair_column "$CODE" lan_key_hex)
  check "the old PC registered with lan_protocol 2" equals "$(pair_column "$CODE" lan_protocol)" 2
}

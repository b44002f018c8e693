#!/usr/bin/env bash
# The second LAN protocol between two real exes under Wine on the test LAN,
# with the real broker, driven by old_pc_probe.exe and new_pc_probe.exe.
# Runs inside `scripts/testlan --broker`.
#
#   v2_resume_run.sh ROOT BUILD WORK [CASE...]
#
# Cases (all of them, in this order, when none is named):
#   resume   a profile of some 300 MB (large files and many small ones); the
#            new PC's link goes down at about 70 % of the bytes and comes
#            back 5 s later. The new PC reconnects by itself and ends with
#            exactly the old PC's files; what the old PC put on its link over
#            the whole run, less the profile, bounds what it sent again,
#            which must stay under 40 % of the profile.
#   changed  the link goes down inside a file; meanwhile that file is
#            rewritten on the old PC (same size, new contents) and so is one
#            not yet sent (new size). The new PC asks to continue the first
#            where it stopped, the old PC sends it from offset 0, and both
#            arrive with their new contents.
#   v1       the pair is set to lan_protocol 1 at the broker after the old
#            PC registers: the new PC speaks the first protocol to the real
#            old PC, which tells it from its first 32 bytes and serves it to
#            the end.
#   big      names in Cyrillic, CJK and emoji, an empty file and a 1 GB
#            file, byte for byte; both probes' resident memory, sampled
#            every 50 ms while the bytes come, stays within 64 MB of its
#            least.
#
# Both PCs' user profiles are on tmpfs (mounted before their Wine servers
# start: `ip netns exec` gives each program a mount namespace that sees no
# later mount). A relay of lan_peer's on the old PC's host (the pair's
# lan_port pointed at it in the broker's database) names, per connection,
# the resume point the new PC asked for and each ITEM the old PC sent.
#
# Linux keeps a TCP connection through a short loss of link, so a new PC
# whose link comes back after 5 s would only see a pause. A Wi-Fi drop-out
# that a PC notices is made by ending the new PC's connection (`ss -K`)
# while its link is down: the new PC then sees the break at once instead of
# after its 60 s wait for data, and the old PC when the link is back.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
shift 3
CASES=("$@")
((${#CASES[@]})) || CASES=(resume changed v1 big)
mkdir -p "$WORK"
# What an earlier run here left must not pass for this run's.
rm -f "$WORK"/*.log "$WORK/figures.txt" "$WORK/rss.txt"
# shellcheck source=two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"
# shellcheck source=probe_pcs.sh
. "$ROOT/tests/e2e/probe_pcs.sh"

RELAY_PORT=50241
PROFILE_RAM=2g         # each PC's tmpfs (a limit, not a reservation)
NEW_PC_WAIT=300        # seconds for a new PC's session, reconnection included
CUT_AT=700             # the new PC's progress (of 1000) at which the link goes down
DOWN_SECONDS=5
RESENT_LIMIT=40        # per cent of the profile
RSS_SPREAD_LIMIT=$((64 * 1024))  # KB
BIG_BYTES=1073741824

new_probe_pid=
mounts=()
cleanup() {
  set +e
  exec 7>&- 2>/dev/null
  ip netns exec "$TESTLAN_OLD_NS" tc qdisc del dev lan0 root 2>/dev/null
  for pid in "${peer_pids[@]}" $old_probe_pid $new_probe_pid; do kill "$pid" 2>/dev/null; done
  for pc in old new; do pc_stop "$pc"; done
  for mount in "${mounts[@]}"; do umount "$mount" 2>/dev/null || umount -l "$mount"; done
}
trap cleanup EXIT

wanted() { local c; for c in "${CASES[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }
# A relay of lan_peer's on the old PC's host in front of the old PC, its
# lines in WORK/NAME.log: start_relay NAME [OPTION...]
start_relay() {
  local name=$1
  shift
  start_peer "$name" proxy "$RELAY_PORT" "$TESTLAN_OLD_IP" "$OLD_PORT" "$@"
  wait_line "$WORK/$name.log" '^listening' 10 || true
}

# A PC's user profile on a tmpfs of its own: made once the prefix exists
# and before any of the PC's Wine programs run, with what Wine put there.
profile_on_tmpfs() {
  local pc=$1 profile
  LUMBRO_STANDINS=$STANDINS "$ROOT/scripts/wine-prefix" "$(pc_prefix "$pc")" 96 >/dev/null
  pc_stop "$pc"
  profile=$(pc_profile "$pc")
  ! mountpoint -q "$profile" || umount "$profile"
  rm -rf "$profile.disk"
  mv "$profile" "$profile.disk"
  mkdir "$profile"
  mount -t tmpfs -o size=$PROFILE_RAM tmpfs "$profile"
  mounts+=("$profile")
  cp -a "$profile.disk/." "$profile/"
  rm -rf "$profile.disk"
}

# The old PC's five folders emptied (what is written into them next is
# what the next run of the old PC scans).
old_folders_afresh() {
  local folder
  for folder in Desktop Documents Pictures Music Videos; do
    rm -rf "${OLD_PROFILE:?}/$folder"
    mkdir -p "$OLD_PROFILE/$folder"
  done
}
# Bytes in the old PC's five folders.
old_profile_bytes() {
  find "$OLD_PROFILE"/{Desktop,Documents,Pictures,Music,Videos} -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'
}
no_leftovers() { equals "$(find "$NEW_PROFILE" -name '.pcl-incoming-*')" ""; }
old_tx_bytes() { ip netns exec "$TESTLAN_OLD_NS" cat /sys/class/net/lan0/statistics/tx_bytes; }
# Random bytes, quickly: AES-CTR over zeros.
pattern_bytes() {  # COUNT SEED
  (openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -pbkdf2 </dev/zero 2>/dev/null || true) | head -c "$1"
}

# Waits for the old PC's completion and the probe's end; closes it if it
# does not complete. (A probe that has ended reads no more: the close goes
# from a subshell, which the broken pipe ends instead of this script.)
old_pc_end() {
  check "the old PC completes" wait_line "$OLD_LOG" '^screen 3$' 60
  wait_line "$OLD_LOG" '^end$' 10 || (echo close >&7) 2>/dev/null || true
  exec 7>&-
  wait "$old_probe_pid" 2>/dev/null || true
  old_probe_pid=
}
# Starts new_pc_probe.exe with CODE in the background, its lines in
# WORK/NAME.log (NEW_LOG) as they come (with Windows line ends).
new_probe_start() {
  NEW_LOG=$WORK/$1.log
  pc_wine new "$NEW_PROBE" "$CODE" >"$NEW_LOG" 2>/dev/null &
  new_probe_pid=$!
}
# Waits until the new probe ends or NEW_PC_WAIT seconds pass (then its Wine
# server is stopped).
new_probe_wait() {
  local i
  for ((i = 0; i < NEW_PC_WAIT * 10; i++)); do
    kill -0 "$new_probe_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$new_probe_pid" 2>/dev/null && pc_stop new
  wait "$new_probe_pid" 2>/dev/null || true
  new_probe_pid=
}
# The highest progress the new PC has shown.
new_progress() { tr -d '\r' <"$NEW_LOG" | sed -n 's/^progress //p' | sort -n | tail -n 1; }
wait_progress() {  # AT SECONDS
  local i p
  for ((i = 0; i < $2 * 20; i++)); do
    p=$(new_progress)
    ((${p:-0} >= $1)) && return 0
    kill -0 "$new_probe_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
# The old PC's link held to RATE, or free again without one.
throttle_old() {
  ip netns exec "$TESTLAN_OLD_NS" tc qdisc del dev lan0 root 2>/dev/null || true
  [ -z "${1:-}" ] || ip netns exec "$TESTLAN_OLD_NS" tc qdisc add dev lan0 root tbf rate "$1" burst 256kb latency 100ms
}
# The new PC's link goes down and its connection to the old PC is ended (a
# drop-out it notices); link_up brings both back, the default route through
# the router included, as DHCP would.
link_down() {
  ip -n "$TESTLAN_NEW_NS" link set lan0 down
  ip netns exec "$TESTLAN_NEW_NS" ss -tK dst "$TESTLAN_OLD_IP" >/dev/null
}
link_up() {
  ip -n "$TESTLAN_NEW_NS" link set lan0 up
  ip -n "$TESTLAN_NEW_NS" route replace default via "$TESTLAN_GATEWAY_IP" dev lan0
}
said_reconnecting() {
  has_line "$NEW_LOG" '^text Connection to the old PC was lost \| Reconnecting… the transfer will continue where it stopped\.$'
}
# The first resume point asked for after the first connection, in relay
# log $1: "CONNECTION ITEM OFFSET" (an attempt that got no M2 has no m3 line).
asked_resume() { sed -n 's/^m3 \([1-9][0-9]*\) item \([0-9]*\) offset \([0-9]*\)$/\1 \2 \3/p' "$1" | head -n 1; }
# The ITEM lines of connection C in relay log $1: "INDEX SIZE OFFSET" each.
items_sent() { sed -n "s/^item $2 index \\([0-9]*\\) size \\([0-9]*\\) offset \\([0-9]*\\)\$/\\1 \\2 \\3/p" "$1"; }
# The Linux process of the Windows program named $2 in PC $1's namespace
# (Wine names the process after the program, cut to 15 characters).
probe_pid() {
  local pid
  for pid in $(ip netns pids "$(pc_ns "$1")"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "${2:0:15}" ] && { echo "$pid"; return 0; }
  done
  return 1
}
rss_kb() { awk '$1 == "VmRSS:" {print $2}' "/proc/$1/status" 2>/dev/null; }

echo "== both PCs' profiles on tmpfs"
profile_on_tmpfs old
profile_on_tmpfs new
old_pc_make "$WORK/no-source"
pc_make new
OLD_PROFILE=$(pc_profile old)
NEW_PROFILE=$(pc_profile new)
for pc in old new; do
  check "the $pc PC's profile is on tmpfs" equals "$(stat -f -c %T "$(pc_profile "$pc")")" tmpfs
done

if wanted resume; then
  echo "== resume: the link down at ${CUT_AT}/1000 for ${DOWN_SECONDS} s"
  old_folders_afresh
  # Large files of different sizes, and many small ones in nested folders.
  for i in 1 2 3; do pattern_bytes $((i * 31000000 + i)) "video-$i" >"$OLD_PROFILE/Videos/clip-$i.mp4"; done
  pattern_bytes 50000001 music >"$OLD_PROFILE/Music/album.flac"
  python3 - "$OLD_PROFILE" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
for folder, count, top in (("Pictures", 600, 120000), ("Documents", 400, 30000), ("Desktop", 20, 4000)):
    for i in range(count):
        sub = os.path.join(root, folder, "set-%02d" % (i % 12))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "item-%04d.dat" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(0, top)))
PY
  profile_bytes=$(old_profile_bytes)
  echo "  profile: $(find "$OLD_PROFILE"/{Desktop,Documents,Pictures,Music,Videos} -type f | wc -l) files, $profile_bytes bytes"
  old_pc_start
  new_pc_afresh
  start_relay relay-resume --key "$KEY"
  set_pair_column "$CODE" lan_port "$RELAY_PORT"
  throttle_old 400mbit
  tx_start=$(old_tx_bytes)
  new_probe_start new-resume
  if wait_progress "$CUT_AT" 240; then
    link_down
    tx_cut=$(old_tx_bytes)
    at=$(new_progress)
    throttle_old
    sleep "$DOWN_SECONDS"
    link_up
    echo "  link down at progress $at/1000, old PC had put $((tx_cut - tx_start)) bytes on its link"
  else
    check "the new PC reached ${CUT_AT}/1000" false
  fi
  new_probe_wait
  tx_end=$(old_tx_bytes)
  resume=$(asked_resume "$WORK/relay-resume.log")
  echo "  connection, item and offset asked for after the cut: ${resume:-none}"
  check "the new PC said it was reconnecting" said_reconnecting
  check "the new PC connected again by itself, asking to resume past the start" \
    bash -c '[ -n "$1" ] && [ "${1#* }" != "1 0" ]' _ "$resume"
  read -r again asked_item asked_offset <<<"${resume:-0 0 0}"
  # After the meta item, the old PC goes on from the very point asked for.
  check "the old PC went on from item $asked_item at offset $asked_offset, nothing before it again" \
    equals "$(items_sent "$WORK/relay-resume.log" "$again" | sed -n 2p | cut -d' ' -f1,3)" "$asked_item $asked_offset"
  check "the new PC reaches its done screen" has_line "$NEW_LOG" '^screen 6$'
  check "the new PC holds exactly the old PC's files" same_folders "$OLD_PROFILE"
  check "no temporary file left" no_leftovers
  old_pc_end
  sent=$((tx_end - tx_start))
  extra=$((sent - profile_bytes))
  resent_tenths=$((extra * 1000 / profile_bytes))
  printf '  the old PC put %d bytes on its link for %d bytes of profile: %d more (%d.%d %%), %d of them after the cut\n' \
    "$sent" "$profile_bytes" "$extra" $((resent_tenths / 10)) $((resent_tenths % 10)) $((tx_end - ${tx_cut:-$tx_end}))
  echo "resume: resent at most $extra bytes of $profile_bytes ($((resent_tenths / 10)).$((resent_tenths % 10)) %)" \
    >>"$WORK/figures.txt"
  check "what the old PC sent again stays under ${RESENT_LIMIT} % of the profile" \
    test "$extra" -lt $((profile_bytes * RESENT_LIMIT / 100))
  stop_peers
fi

if wanted changed; then
  echo "== changed: files rewritten on the old PC while the link is down"
  old_folders_afresh
  # Four files of sizes that name them in the relay's ITEM lines.
  declare -A changed_name=()
  for i in 1 2 3 4; do
    size=$((40000000 + i * 1111))
    pattern_bytes "$size" "file-$i" >"$OLD_PROFILE/Documents/part-$i.bin"
    changed_name[$size]=$OLD_PROFILE/Documents/part-$i.bin
  done
  echo "desk" >"$OLD_PROFILE/Desktop/note.txt"
  old_pc_start
  new_pc_afresh
  start_relay relay-changed --key "$KEY"
  set_pair_column "$CODE" lan_port "$RELAY_PORT"
  throttle_old 160mbit
  new_probe_start new-changed
  # The second of the four files is under way, some 20 MB of its 40 sent.
  for ((i = 0; i < 2400; i++)); do
    [ "$(items_sent "$WORK/relay-changed.log" 0 | awk '$2 > 40000000' | wc -l)" -ge 2 ] && break
    sleep 0.05
  done
  sleep 1
  link_down
  throttle_old
  cut_item=$(items_sent "$WORK/relay-changed.log" 0 | tail -n 1)
  cut_index=${cut_item%% *} cut_size=$(echo "$cut_item" | awk '{print $2}')
  cut_file=${changed_name[$cut_size]:-}
  later_file=
  for size in "${!changed_name[@]}"; do
    items_sent "$WORK/relay-changed.log" 0 | awk -v s="$size" '$2 == s {found = 1} END {exit !found}' ||
      later_file=${changed_name[$size]}
  done
  echo "  cut inside item $cut_index (${cut_file##*/}); rewritten too, not yet sent: ${later_file##*/}"
  check "the link went down inside one of the four files" test -n "$cut_file"
  check "one of them was not yet sent" test -n "$later_file"
  # Same size, new contents: only the last-write time tells. The later
  # file grows by a little.
  [ -z "$cut_file" ] || { pattern_bytes "$cut_size" rewritten >"$WORK/cut.new" && cat "$WORK/cut.new" >"$cut_file"; }
  if [ -n "$later_file" ]; then
    later_size=$(stat -c %s "$later_file")
    pattern_bytes $((later_size + 777)) later >"$later_file"
  fi
  sleep "$DOWN_SECONDS"
  link_up
  new_probe_wait
  resume=$(asked_resume "$WORK/relay-changed.log")
  read -r again asked_item asked_offset <<<"${resume:-0 0 0}"
  sent_again=$(items_sent "$WORK/relay-changed.log" "$again" | awk -v i="$cut_index" '$1 == i {print $2, $3}' | head -n 1)
  echo "  connection $again asked for item $asked_item offset $asked_offset; it sent item $cut_index as (size offset) ${sent_again:-nothing}"
  check "the new PC asked to continue the cut file where it stopped" \
    bash -c '[ "$1" = "$2" ] && [ "$3" -gt 0 ]' _ "$asked_item" "$cut_index" "$asked_offset"
  check "the old PC sent the rewritten file again from offset 0" equals "$sent_again" "$cut_size 0"
  check "the new PC said it was reconnecting" said_reconnecting
  check "the new PC reaches its done screen" has_line "$NEW_LOG" '^screen 6$'
  check "the rewritten file arrived with its new contents" \
    cmp "$WORK/cut.new" "$NEW_PROFILE/Documents/${cut_file##*/}"
  check "the new PC holds exactly the old PC's files, the later rewritten one included" same_folders "$OLD_PROFILE"
  check "no temporary file left" no_leftovers
  old_pc_end
  rm -f "$WORK/cut.new"
  stop_peers
fi

if wanted v1; then
  echo "== v1: a new PC told lan_protocol 1, the real old PC"
  old_folders_afresh
  pattern_bytes 20000003 v1-large >"$OLD_PROFILE/Videos/film.mkv"
  mkdir -p "$OLD_PROFILE/Documents/Письма"
  for i in 1 2 3; do pattern_bytes $((i * 33333)) "v1-$i" >"$OLD_PROFILE/Documents/Письма/письмо-$i.txt"; done
  : >"$OLD_PROFILE/Desktop/empty.txt"
  old_pc_start
  new_pc_afresh
  set_pair_column "$CODE" lan_protocol 1
  start_relay relay-v1
  set_pair_column "$CODE" lan_port "$RELAY_PORT"
  new_probe_start new-v1
  new_probe_wait
  check "the new PC spoke the first protocol (no M1)" has_line "$WORK/relay-v1.log" '^not-v2 0$'
  check "the new PC reaches its done screen" has_line "$NEW_LOG" '^screen 6$'
  check "the new PC holds exactly the old PC's files" same_folders "$OLD_PROFILE"
  old_pc_end
  stop_peers
fi

if wanted big; then
  echo "== big: names in three scripts, an empty file and 1 GB"
  old_folders_afresh
  mkdir -p "$OLD_PROFILE/Documents/Отчёты 2024" "$OLD_PROFILE/Pictures/東京の写真" "$OLD_PROFILE/Music/🎵 Плейлист"
  pattern_bytes 123457 cyr >"$OLD_PROFILE/Documents/Отчёты 2024/Годовой отчёт.docx"
  pattern_bytes 654321 cjk >"$OLD_PROFILE/Pictures/東京の写真/夜景 渋谷.jpg"
  pattern_bytes 99991 emoji >"$OLD_PROFILE/Music/🎵 Плейлист/🎸 Rock 🤘.mp3"
  pattern_bytes 4321 mixed >"$OLD_PROFILE/Desktop/日本語 и русский 😀.txt"
  : >"$OLD_PROFILE/Desktop/empty.txt"
  pattern_bytes "$BIG_BYTES" big >"$OLD_PROFILE/Videos/big-1GB.bin"
  big_sum=$(sha256sum <"$OLD_PROFILE/Videos/big-1GB.bin" | cut -d' ' -f1)
  old_pc_start
  new_pc_afresh
  start_relay relay-big
  set_pair_column "$CODE" lan_port "$RELAY_PORT"
  new_probe_start new-big
  # Resident memory of both probes, every 50 ms from the new PC's start
  # until its done screen; each sample "SECONDS OLD_KB NEW_KB [PROGRESS]".
  old_pid=$(probe_pid old old_pc_probe.exe) || old_pid=
  new_pid=
  for ((i = 0; i < 300; i++)); do
    new_pid=$(probe_pid new new_pc_probe.exe) && break
    sleep 0.1
  done
  : >"$WORK/rss.txt"
  while kill -0 "$new_probe_pid" 2>/dev/null && ! has_line "$NEW_LOG" '^screen 6$'; do
    echo "$(date +%s.%N) $(rss_kb "$old_pid") $(rss_kb "$new_pid") $(new_progress)" >>"$WORK/rss.txt"
    sleep 0.05
  done
  echo "$(date +%s.%N) - - end" >>"$WORK/rss.txt"
  new_probe_wait
  check "the new PC spoke the second protocol from item 1" has_line "$WORK/relay-big.log" '^m3 0 item 1 offset 0$'
  check "the new PC reaches its done screen" has_line "$NEW_LOG" '^screen 6$'
  check "the 1 GB file arrived byte for byte" \
    equals "$(sha256sum <"$NEW_PROFILE/Videos/big-1GB.bin" 2>/dev/null | cut -d' ' -f1)" "$big_sum"
  check "the empty file arrived empty" test -f "$NEW_PROFILE/Desktop/empty.txt" -a ! -s "$NEW_PROFILE/Desktop/empty.txt"
  check "the new PC holds exactly the old PC's files, names in three scripts included" same_folders "$OLD_PROFILE"
  old_pc_end
  # "MIN MAX" in KB of column $1 over the samples taken while the bytes
  # came (those with a progress).
  rss_range() {
    awk -v c="$1" 'NF == 4 && $2 > 0 && $3 > 0 {if (min == "" || $c < min) min = $c; if ($c > max) max = $c}
                   END {print min + 0, max + 0}' "$WORK/rss.txt"
  }
  samples=$(awk 'NF == 4 && $2 > 0 && $3 > 0' "$WORK/rss.txt" | wc -l)
  seconds=$(awk 'NF == 4 && !start {start = $1} $4 == "end" {printf "%.1f", $1 - start}' "$WORK/rss.txt")
  echo "  from the first progress to the done screen: about $seconds s"
  echo "big: from the first progress to the done screen about $seconds s" >>"$WORK/figures.txt"
  for pc_column in old:2 new:3; do
    pc=${pc_column%:*}
    read -r min max <<<"$(rss_range "${pc_column#*:}")"
    echo "  $pc PC's probe: VmRSS $min..$max KB over $samples samples"
    echo "big: $pc PC VmRSS min $min KB max $max KB ($samples samples)" >>"$WORK/figures.txt"
    check "the $pc PC's memory stays flat over the 1 GB (spread under $((RSS_SPREAD_LIMIT / 1024)) MB)" \
      bash -c '[ "$1" -gt 0 ] && [ $(($3 - $2)) -lt "$4" ]' _ "$samples" "$min" "$max" "$RSS_SPREAD_LIMIT"
  done
  stop_peers
fi

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]

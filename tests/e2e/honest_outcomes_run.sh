#!/usr/bin/env bash
# Nothing lost silently, with the real exe on both PCs of the test LAN: a
# full disk on the new PC, names with two dots, and a new PC killed while a
# large file arrives. Runs inside `scripts/testlan --broker`.
#
#   honest_outcomes_run.sh ROOT BUILD WORK
#
# The new PC's Documents is a small tmpfs, smaller than the old PC's large
# file: no "DONE", so neither the old PC nor the broker records completion;
# the files before it are whole, no temporary file is left, and the receipt
# names the file and the space missing. The tmpfs then grows and Connect
# ends with exactly the old PC's files, and the old PC completes. Then a
# second pairing, with the large file gone from the new PC, whose wizard is
# killed while it arrives: no temporary file remains. Last, a file rewritten
# and one deleted after the scan, over each LAN protocol.
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
SCREENS=$WORK/screens
mkdir -p "$WORK"
# shellcheck source=two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

new_documents=
cleanup() {
  set +e
  for pc in old new; do pc_stop "$pc"; done
  [ -n "$new_documents" ] && umount "$new_documents" 2>/dev/null
}
trap cleanup EXIT

echo "== the old PC's files"
source_dir=$WORK/old-source
rm -rf "$source_dir"
mkdir -p "$source_dir"/{Desktop,Documents,Pictures,Music,Videos}
for i in 1 2 3; do head -c $((i * 70000)) /dev/urandom >"$source_dir/Documents/small-$i.txt"; done
head -c 40000000 /dev/urandom >"$source_dir/Documents/large.bin"
head -c 123456 /dev/urandom >"$source_dir/Music/AC..DC - Back in Black.mp3"
mkdir -p "$source_dir/Documents/Notes 2019..2020"
echo "notes" >"$source_dir/Documents/Notes 2019..2020/a.txt"
echo "desk" >"$source_dir/Desktop/note.txt"

old_pc_make "$source_dir"
new_pc_make "$source_dir"
old_profile=$(pc_profile old)
new_profile=$(pc_profile new)
# The new PC starts with empty folders, and Documents is a 16 MB disk. The
# mount is made before the new PC's Wine server starts: `ip netns exec`
# gives it a mount namespace of its own, which sees no later mount (a
# remount that changes the size reaches it, being the same file system).
pc_stop new
for folder in Desktop Documents Pictures Music Videos; do rm -rf "${new_profile:?}/$folder"/*; done
new_documents=$new_profile/Documents
mount -t tmpfs -o size=16m tmpfs "$new_documents"
pc_make new

leftovers() { find "$new_profile" -name '.pcl-incoming-*' 2>/dev/null; }
receipt=$new_profile/Desktop/"Transfer Receipt (Talvo).html"

echo "== pairing, with the new PC's Documents too small"
pc_start_wizard old
code=$(old_pc_register) || { echo "FAILED: the old PC did not reach its ready screen"; exit 1; }
pc_start_wizard new
pc_window_ready new
pair_and_connect "$code"
check "the new PC starts receiving" drive_quiet new wait-screen 5 60000 || drive new message-box 2000 || true
check "the new PC ends on the code screen, not the done screen" wait_screen_with_progress new 4 300
shoot new 4-disk-full
check "the new PC says its disk is full" screen_shows new 4-disk-full "disk is full"
sleep 3
check "the old PC did not complete (no DONE)" test -z "$(drive old screen | grep 'screen 3')"
check "the broker did not record completion" bash -c "! $BROKER_EXE pairs --db '$TESTLAN_BROKER_DB' | grep -q complete"
check "no temporary file left" test -z "$(leftovers)"
# Whatever arrived before the disk filled (the order is the old PC's scan
# order) is byte for byte the old PC's file.
whole_so_far() {
  local folder file
  for folder in Desktop Documents Pictures Music Videos; do
    while IFS= read -r -d '' file; do
      cmp -s "$file" "$old_profile/${file#"$new_profile"/}" || { echo "  differs: $file"; return 1; }
    done < <(find "$new_profile/$folder" -type f ! -name '* (Talvo).html' -print0)
  done
}
check "the files written before the disk filled are whole" whole_so_far
check "the large file is not there" test ! -e "$new_profile/Documents/large.bin"
check "the receipt names the large file" grep -q 'Documents/large.bin' "$receipt"
check "the receipt says how much more space the rest needs" grep -q 'more space' "$receipt"
cp "$receipt" "$WORK/receipt-disk-full.html" 2>/dev/null || true

echo "== the disk grows; Connect again"
mount -o remount,size=200m "$new_documents"
drive new click 1010 >/dev/null
check "the new PC reaches screen 6" wait_screen_with_progress new 6 300
check "the old PC completes" drive_quiet old wait-screen 3 60000
check "the broker records completion" broker_wait_pair complete 30
diff_args=(-r --exclude='Transfer Receipt (Talvo).html' --exclude='Reinstall Common Apps (Talvo).html'
  --exclude='Old PC Bookmarks')
check "the new PC holds exactly the old PC's files" \
  bash -c "for f in Desktop Documents Pictures Music Videos; do diff ${diff_args[*]@Q} '$old_profile/'\$f '$new_profile/'\$f || exit 1; done"
check "two dots inside names arrive" test -f "$new_profile/Music/AC..DC - Back in Black.mp3"
check "no temporary file left" test -z "$(leftovers)"
check "the receipt says everything is here" grep -q 'Everything from your old PC is on this PC.' "$receipt"

echo "== killed while a large file arrives"
pc_stop old
pc_stop new
rm -f "$new_profile/Documents/large.bin"
pc_make old
pc_make new
pc_start_wizard old
code=$(old_pc_register) || { echo "FAILED: the old PC did not reach its ready screen again"; exit 1; }
pc_start_wizard new
pc_window_ready new
pair_and_connect "$code"
for ((i = 0; i < 600; i++)); do [ -n "$(leftovers)" ] && break; sleep 0.1; done
check "a temporary file exists while the large file arrives" test -n "$(leftovers)"
# The wizard's own processes (the ones this script started), killed outright.
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
for pid in $(descendants "$PC_PID_new") "$PC_PID_new"; do kill -9 "$pid" 2>/dev/null || true; done
sleep 3
check "no temporary file remains after the kill" test -z "$(leftovers)"

# A file rewritten and a file deleted after the old PC's scan, over the
# protocol PROTOCOL. The first protocol lists both in its not-sent record:
# nothing of the rewritten file stays on the new PC. The second announces
# each file's size on the handle it sends from, so the rewritten file
# arrives whole with its new bytes (beside the new PC's own file of that
# name), and the deleted one comes as NOT_SENT. Either way: no completion,
# the new PC's own file is untouched, and the receipt names the deleted
# file. The large file is left out to keep these pairings short.
rewritten_and_deleted() {
  local protocol=$1
  echo "== a file rewritten and a file deleted after the old PC's scan, protocol $protocol"
  pc_stop old
  pc_stop new
  rm -f "$old_profile/Documents/large.bin"
  head -c 50000 /dev/urandom >"$old_profile/Documents/rewritten.txt"
  head -c 30000 /dev/urandom >"$old_profile/Documents/deleted.txt"
  for folder in Desktop Documents Pictures Music Videos; do rm -rf "${new_profile:?}/$folder"/*; done
  head -c 777 /dev/urandom >"$new_profile/Documents/rewritten.txt"
  cp "$new_profile/Documents/rewritten.txt" "$WORK/new-pc-own-rewritten.txt"
  pc_make old
  pc_make new
  pc_start_wizard old
  code=$(old_pc_register) || { echo "FAILED: the old PC did not reach its ready screen (protocol $protocol)"; exit 1; }
  check "the claim answer names protocol $protocol" equals "$(broker_pair_protocol "$code" "$protocol")" "$protocol"
  # The scan is done: one file gets other contents and another size, one goes.
  head -c 90000 /dev/urandom >"$old_profile/Documents/rewritten.txt"
  rm -f "$old_profile/Documents/deleted.txt"
  pc_start_wizard new
  pc_window_ready new
  pair_and_connect "$code"
  for ((i = 0; i < 3000; i++)); do [ -f "$receipt" ] && break; sleep 0.1; done
  check "the new PC leaves a receipt" test -f "$receipt"
  check "the new PC ends on the code screen, not the done screen" drive_quiet new wait-screen 4 60000
  shoot new "4-not-sent-v$protocol"
  sleep 3
  check "the old PC did not complete" test -z "$(drive old screen | grep 'screen 3')"
  pair_state() { broker_pairs 2>/dev/null | awk -v c="$code" '$1 == c {print $2}'; }
  check "the broker did not record completion" test "$(pair_state)" != complete
  check "the new PC's own file of that name is unchanged" \
    cmp "$WORK/new-pc-own-rewritten.txt" "$new_profile/Documents/rewritten.txt"
  if [ "$protocol" = 1 ]; then
    check "no copy of the rewritten file stays on the new PC" \
      equals "$(find "$new_profile" -name 'rewritten*' | sort)" "$new_profile/Documents/rewritten.txt"
    check "the receipt names the rewritten file with its reason" \
      bash -c "grep -oE '<tr><td>Documents/rewritten.txt</td><td>[^<]*(changed on the old PC|could not open|could not read)[^<]*</td>' '$receipt'"
    check "the receipt claims no \"(From Old PC)\" copy of the rewritten file" \
      bash -c "! grep -q 'rewritten (From Old PC)' '$receipt'"
  else
    check "the rewritten file arrives with its new bytes beside the new PC's own" \
      cmp "$old_profile/Documents/rewritten.txt" "$new_profile/Documents/rewritten (From Old PC).txt"
  fi
  check "the deleted file is not on the new PC" test -z "$(find "$new_profile" -name 'deleted*')"
  check "no temporary file left" test -z "$(leftovers)"
  check "the other files arrived whole" cmp "$old_profile/Documents/small-2.txt" "$new_profile/Documents/small-2.txt"
  check "the receipt names the deleted file with its reason" \
    bash -c "grep -oE '<tr><td>Documents/deleted.txt</td><td>the old PC could not open it[^<]*</td>' '$receipt'"
  cp "$receipt" "$WORK/receipt-not-sent-v$protocol.html" 2>/dev/null || true
}
rewritten_and_deleted 1
rewritten_and_deleted 2

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]

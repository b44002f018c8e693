#!/usr/bin/env bash
# Twenty thousand small files in one folder of the old PC: both PCs reach
# their done screens, the broker records completion, and every file arrives
# byte for byte. Runs inside `scripts/testlan --broker`.
#
#   many_files_run.sh ROOT BUILD WORK
set -euo pipefail
ROOT=$1 BUILD=$2 WORK=$3
SCREENS=$WORK/screens
FILE_COUNT=20000
mkdir -p "$WORK"
# shellcheck source=two_pcs.sh
. "$ROOT/tests/e2e/two_pcs.sh"
stop_pcs_on_exit

echo "== the old PC's $FILE_COUNT files"
source_dir=$WORK/old-source
rm -rf "$source_dir"
mkdir -p "$source_dir"/{Desktop,Documents,Pictures,Music,Videos}
# Sizes from 1 byte to 4 KB, random contents, so a mixed-up file shows.
python3 - "$source_dir/Documents/Many" "$FILE_COUNT" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    with open(os.path.join(folder, "file-%05d.dat" % i), "wb") as f:
        f.write(os.urandom(random.randint(1, 4096)))
PY

old_pc_make "$source_dir"
pc_make new
pc_reset new
pc_wine new reg delete 'HKCU\Software\Talvo' /f >/dev/null 2>&1 || true
old_profile=$(pc_profile old)
new_profile=$(pc_profile new)

echo "== pairing"
start=$(date +%s)
pc_start_wizard old
code=$(old_pc_register) || { echo "FAILED: the old PC did not reach its ready screen"; exit 1; }
echo "  the old PC's scan took $(($(date +%s) - start)) s"
pc_start_wizard new
pc_window_ready new
pair_and_connect "$code"
check "the new PC reaches its done screen" wait_screen_with_progress new 6 1200
echo "  pairing to done took $(($(date +%s) - start)) s"
shoot new 6-done
check "the old PC reaches its done screen" drive_quiet old wait-screen 3 60000
shoot old 3-done
check "the broker records completion" broker_wait_pair complete 30

hashes() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
check "all $FILE_COUNT files arrived" \
  equals "$(find "$new_profile/Documents/Many" -type f | wc -l)" "$FILE_COUNT"
check "every file is byte for byte the old PC's" \
  equals "$(hashes "$new_profile/Documents/Many")" "$(hashes "$old_profile/Documents/Many")"
check "no temporary file left" test -z "$(find "$new_profile" -name '.pcl-incoming-*')"

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]

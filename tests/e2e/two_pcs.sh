# Two Wine PCs on the test LAN: sourced by the end-to-end test and by
# scripts/demo, inside `scripts/testlan --broker`. Each PC has its own Wine
# prefix (its own profile folders, registry and Desktop) and its own
# wineserver, started inside the PC's network namespace: Wine makes its
# sockets in the wineserver, so that is where the PC's network is.
#
# Needs: ROOT (the source tree), BUILD (the Windows build tree), WORK (a
# folder for this run), DISPLAY, and the TESTLAN_* variables.

# The run's checks: check DESCRIPTION COMMAND... runs the command, prints
# "ok:" or "FAILED:" and counts the failures in $failures; equals A B says
# what differed.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
equals() { [ "$1" = "$2" ] || { echo "  expected: $2"; echo "  got:      $1"; return 1; }; }

# Stops both PCs' wineservers on every way out of the run.
stop_pcs_on_exit() {
  trap 'set +e; for pc in old new; do pc_stop "$pc"; done' EXIT
}

WINE=$("$ROOT/scripts/wine-path")
WINESERVER=$(dirname "$WINE")/wineserver
EXE=$BUILD/src/app/Talvo-PC-Lumbro.exe
STANDINS=$BUILD/tests/standins
BROKER_EXE=${BROKER_EXE:-$BUILD/tests/broker/broker-native/server/lumbro-broker}

pc_prefix() { echo "$WORK/$1-pc"; }
pc_ns() { if [ "$1" = old ]; then echo "$TESTLAN_OLD_NS"; else echo "$TESTLAN_NEW_NS"; fi; }
# The Linux path of the PC's user profile folder (C:\users\<user>).
pc_profile() {
  local dir
  for dir in "$(pc_prefix "$1")"/drive_c/users/*/; do
    [ "$(basename "$dir")" = Public ] && continue
    echo "${dir%/}"
    return
  done
}

# Runs a Windows program on the PC (inside its namespace, in its prefix).
pc_wine() {
  local pc=$1
  shift
  ip netns exec "$(pc_ns "$pc")" env WINEPREFIX="$(pc_prefix "$pc")" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree=;mshtml=" DISPLAY="$DISPLAY" LUMBRO_NETSH_LOG='C:\netsh-standin.log' \
    "${PC_ENV[@]}" "$WINE" "$@"
}
PC_ENV=()

# Makes the PC's prefix (real user folders, the stand-ins) and starts its
# wineserver inside the PC's namespace, kept running for the whole run.
pc_make() {
  local pc=$1 prefix
  prefix=$(pc_prefix "$pc")
  LUMBRO_STANDINS=$STANDINS "$ROOT/scripts/wine-prefix" "$prefix" 96 >/dev/null
  ip netns exec "$(pc_ns "$pc")" env WINEPREFIX="$prefix" "$WINESERVER" -p
  # Let Wine draw the title bar itself: the private display has no window manager.
  pc_wine "$pc" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
}

# Empties what an earlier run in the same prefix left: the user folders, the
# browsers' bookmark files, the stand-in's log and the temporary folder.
pc_reset() {
  local prefix profile folder
  prefix=$(pc_prefix "$1")
  profile=$(pc_profile "$1")
  for folder in Desktop Documents Pictures Music Videos; do
    rm -rf "${profile:?}/$folder"
    mkdir -p "$profile/$folder"
  done
  rm -rf "$profile/AppData/Local/Google" "$profile/AppData/Local/Microsoft/Edge" "$profile/Temp"/*
  rm -f "$prefix/drive_c/netsh-standin.log" "$prefix/drive_c/expected-wifi.log"
}

pc_stop() {
  WINEPREFIX=$(pc_prefix "$1") "$WINESERVER" -k 2>/dev/null || true
}

# Starts the wizard on the PC in the background; its PID in PC_PID_<pc>.
pc_start_wizard() {
  local pc=$1
  pc_wine "$pc" "$EXE" >>"$WORK/$pc-wizard.log" 2>&1 &
  eval "PC_PID_$pc=$!"
}

# The live pairs at the broker, one "CODE STATE BYTES" line each.
broker_pairs() { "$BROKER_EXE" pairs --db "$TESTLAN_BROKER_DB"; }

# The LAN protocol the broker's claim answer names for the pair of CODE:
# set to PROTOCOL when given (1 makes the new PC speak the first protocol),
# printed either way.
broker_pair_protocol() {  # CODE [PROTOCOL]
  python3 - "$TESTLAN_BROKER_DB" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
if len(sys.argv) > 3:
    db.execute("UPDATE pairs SET lan_protocol = ? WHERE code = ?", (int(sys.argv[3]), sys.argv[2]))
    db.commit()
row = db.execute("SELECT lan_protocol FROM pairs WHERE code = ?", (sys.argv[2],)).fetchone()
print(row[0] if row else "none")
PY
}

# Waits up to $2 seconds for a pair in state $1 and prints its line.
broker_wait_pair() {
  local state=$1 seconds=$2 line i
  for ((i = 0; i < seconds * 10; i++)); do
    line=$(broker_pairs 2>/dev/null | awk -v s="$state" '$2 == s {print; exit}')
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}

# Files whose names look like exported or imported Wi-Fi profiles anywhere
# in the PC's temporary folders.
pc_profile_leftovers() {
  local prefix
  prefix=$(pc_prefix "$1")
  find "$prefix/drive_c/users" "$prefix/drive_c/windows/temp" -path '*Temp*' \( -iname '*.xml' -o -iname 'talvo_pcl_wifi_*' \) 2>/dev/null
}

DRIVER=$STANDINS/lumbro-gui-driver.exe

# Drives the PC's wizard window (see the GUI driver's opening comment for
# the commands). Its output goes to stdout and to the run's log.
drive() {
  local pc=$1
  shift
  pc_wine "$pc" "$DRIVER" "$@" | tr -d '\r' | tee -a "$WORK/$pc-driver.log"
  return "${PIPESTATUS[0]}"
}

# The same without the output (for checks).
drive_quiet() { drive "$@" >/dev/null; }

# Saves a screenshot of the PC's window as SCREENS/<pc>-<name>.png.
shoot() {
  local pc=$1 name=$2 file
  mkdir -p "$SCREENS"
  file=$SCREENS/$pc-$name.png
  drive "$pc" screenshot "$(WINEPREFIX=$(pc_prefix "$pc") "$WINE" winepath -w "$file" 2>/dev/null | tr -d '\r')" >/dev/null
}

# The old PC: the sample profile in its five folders, Chrome and Edge
# bookmark files, the machine registry fixture (its wineserver is started
# inside the old PC's namespace by the fixture's loader).
old_pc_make() {
  local source=$1 profile app
  LUMBRO_STANDINS=$STANDINS "$ROOT/scripts/wine-prefix" "$(pc_prefix old)" 96 >/dev/null
  profile=$(pc_profile old)
  pc_reset old
  for folder in Desktop Documents Pictures Music Videos; do
    rm -rf "${profile:?}/$folder"
    mkdir -p "$profile/$folder"
    [ -d "$source/$folder" ] && cp -a "$source/$folder/." "$profile/$folder/"
  done
  app=$profile/AppData/Local
  python3 "$ROOT/tests/e2e/sample_profile.py" bookmarks "$app/Google/Chrome/User Data/Default" --size 3000
  python3 "$ROOT/tests/e2e/sample_profile.py" bookmarks "$app/Microsoft/Edge/User Data/Default" --size 2000
  ip netns exec "$TESTLAN_OLD_NS" "$ROOT/scripts/wine-machine-fixture" "$(pc_prefix old)" >/dev/null
  pc_wine old reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
}

# The new PC: files of its own that collide with incoming names (listed in
# WORK/collisions.txt), a 5 KB Chrome bookmark file, no Edge bookmark file.
new_pc_make() {
  local old_source=$1 profile
  pc_make new
  profile=$(pc_profile new)
  pc_reset new
  pc_wine new reg delete 'HKCU\Software\Talvo' /f >/dev/null 2>&1 || true
  python3 "$ROOT/tests/e2e/sample_profile.py" new-collisions "$old_source" "$profile" >"$WORK/collisions.txt"
  python3 "$ROOT/tests/e2e/sample_profile.py" bookmarks "$profile/AppData/Local/Google/Chrome/User Data/Default" --size 5120
  python3 "$ROOT/tests/e2e/verify_transfer.py" --listing "$profile" >"$WORK/new-before.txt"
}

# Waits for the PC's wizard window and puts it on its half of the shared
# display (screenshots read the screen, so the two must not overlap).
pc_window_ready() {
  local x=0
  [ "$1" = new ] && x=800
  drive "$1" wait-window 60000 >/dev/null && drive "$1" move "$x" 0 >/dev/null
}

# The text a person reads in a screenshot (OCR of it at twice the size), on
# one line.
screen_text() {
  convert "$SCREENS/$1-$2.png" -scale 200% "$WORK/ocr.png"
  tesseract "$WORK/ocr.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' '
}

# Whether the screenshot shows the text.
screen_shows() {
  local seen
  seen=$(screen_text "$1" "$2")
  [[ $seen == *"$3"* ]] || { echo "  read on $1-$2: $seen"; return 1; }
}

# Pairing as a person does it: the old PC's role, the code from the broker,
# the new PC's role, the code typed, Connect. Screenshots of every screen.
pair_and_connect() {
  local code=$1
  drive new click 1002 >/dev/null
  drive new wait-screen 4 20000 >/dev/null
  drive new type "$code" >/dev/null
  shoot new 4-enter-code
  drive new click 1010 >/dev/null
}

# Starts the old PC's side and prints the pairing code.
old_pc_register() {
  local line
  pc_window_ready old
  shoot old 0-choose-role
  drive old click 1001 >/dev/null
  if drive old screen | grep -q 'screen 1'; then shoot old 1-scanning; fi
  drive old wait-screen 2 180000 >/dev/null || return 1
  shoot old 2-ready
  line=$(broker_wait_pair waiting 30) || return 1
  echo "${line%% *}"
}

# Waits for a screen of the PC, printing about once a second what both
# progress bars show and what the broker has been told.
wait_screen_with_progress() {
  local pc=$1 screen=$2 seconds=$3 start now bar_new bar_old
  start=$(date +%s)
  while ! drive "$pc" wait-screen "$screen" 1000 >/dev/null 2>&1; do
    now=$(date +%s)
    ((now - start >= seconds)) && return 1
    bar_new=$(drive new progress 2>/dev/null | awk '{print $2}' || true)
    bar_old=$(drive old progress 2>/dev/null | awk '{print $2}' || true)
    printf '  %4d s  new PC bar %5s/1000  old PC bar %5s/1000  broker: %s\n' "$((now - start))" \
      "${bar_new:-?}" "${bar_old:-?}" "$(broker_pairs 2>/dev/null | tail -1)"
  done
}

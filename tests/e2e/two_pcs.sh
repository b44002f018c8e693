# Two Wine PCs on the test LAN: sourced by the end-to-end test and by
# scripts/demo, inside `scripts/testlan --broker`. Each PC has its own Wine
# prefix (its own profile folders, registry and Desktop) and its own
# wineserver, started inside the PC's network namespace: Wine makes its
# sockets in the wineserver, so that is where the PC's network is.
#
# Needs: ROOT (the source tree), BUILD (the Windows build tree), WORK (a
# folder for this run), DISPLAY, and the TESTLAN_* variables.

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

# shellcheck shell=bash
# The real exe on both PCs, as the LAN benchmarks drive it: sourced by
# scripts/bench-lan and scripts/bench-peers. It builds the exe with what the
# wizard needs under Wine, and runs one transfer through the two wizard
# windows (pairing as a person does it, then Connect), timed from Connect to
# the new PC's completion screen.
#
# bench_exe_build needs ROOT. The rest runs with tests/e2e/two_pcs.sh
# sourced, so needs what that needs (ROOT, BUILD, WORK, DISPLAY, SCREENS and
# the TESTLAN_* variables).

# Builds the exe, the stand-ins and the broker (and any further Windows
# targets given), and stops the script when one of them is missing.
bench_exe_build() {
  local build=$ROOT/build/windows program
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j2 --target talvo_pc_lumbro netsh_standin open_standin gui_driver \
    broker_service_native "$@" | grep -E '^(FAILED|.*error)' || true
  for program in "$build/src/app/Talvo-PC-Lumbro.exe" "$build/tests/standins/lumbro-gui-driver.exe" \
                 "$build/tests/broker/broker-native/server/lumbro-broker"; do
    [ -f "$program" ] || { echo "$program was not built" >&2; exit 1; }
  done
}

# The wizard's process on a PC: the one in the PC's namespace whose
# command line names the exe (the largest, should a launcher also name it).
wizard_pid() {
  local pid rss best='' best_rss=0
  for pid in $(ip netns pids "$(pc_ns "$1")"); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'Talvo-PC-Lumbro\.exe'; then
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      if ((${rss:-0} >= best_rss)); then best=$pid best_rss=${rss:-0}; fi
    fi
  done
  [ -n "$best" ] && echo "$best"
}

# Starts both wizards: the old PC scans, registers and shows its code (kept
# in EXE_CODE); the new PC's window waits on its first screen.
exe_start_pair() {
  pc_start_wizard old
  EXE_CODE=$(old_pc_register) || { echo "the old PC did not reach its ready screen" >&2; return 1; }
  pc_start_wizard new
  pc_window_ready new || { echo "the new PC's window did not appear" >&2; return 1; }
}

# The new PC's role, the code typed, Connect; waits for the completion
# screens. EXE_CONNECT_TIME is taken just before the click on Connect,
# EXE_DONE_TIME when the new PC shows its completion screen.
exe_connect_and_wait() {
  drive new click 1002 >/dev/null
  drive new wait-screen 4 20000 >/dev/null
  drive new type "$EXE_CODE" >/dev/null
  # shellcheck disable=SC2034  # read by the caller
  EXE_CONNECT_TIME=$(date +%s.%N)
  drive new click 1010 >/dev/null
  drive_quiet new wait-screen 6 1800000 || { echo "the new PC did not reach its completion screen" >&2; return 1; }
  # shellcheck disable=SC2034  # read by the caller
  EXE_DONE_TIME=$(date +%s.%N)
  drive_quiet old wait-screen 3 60000 || echo "the old PC did not reach its completion screen" >&2
}

# Closes both wizards and waits for them to end.
exe_close() {
  local pc
  for pc in old new; do
    drive_quiet "$pc" close || true
    drive_quiet "$pc" wait-exit 20000 || true
  done
}

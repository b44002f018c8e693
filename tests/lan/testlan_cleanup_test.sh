#!/usr/bin/env bash
# scripts/testlan removes everything it made, whichever way the run ends:
# a failing command, a signal, a process left running inside a namespace,
# a server that never starts. Optional argument: a server program that takes
# --listen/--cert/--key (the test fixture), to check that it is stopped too.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
testlan=$here/../../scripts/testlan
server=${1:-}
state=$(mktemp -d /tmp/testlan-cleanup.XXXXXX)
trap 'rm -rf "$state"' EXIT
failures=0

# Whether any thread of the process still runs (a process whose main
# thread has ended shows as a zombie while its other threads go on).
process_runs() {
  local task state
  for task in /proc/"$1"/task/*; do
    { read -r _ _ state _ <"$task/stat"; } 2>/dev/null || continue
    [ "$state" != Z ] && [ "$state" != X ] && return 0
  done
  return 1
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Everything a run with this tag could have left behind.
check_clean() {
  local name=$1 tag=$2 pid
  for ns in old new router internet broker srouter stranger; do
    ns=lumbro-$ns-$tag
    ip netns list | grep -q "^$ns\( \|$\)" && fail "$name: namespace $ns is left"
    [ -e "/etc/netns/$ns" ] && fail "$name: /etc/netns/$ns is left"
  done
  # The namespaces' own mounts and the bind mounts of their hosts and ssl.
  grep -q -- "-$tag[ /]" /proc/mounts && fail "$name: a mount is left: $(grep -- "-$tag[ /]" /proc/mounts)"
  if [ -s "$state/dir" ]; then
    [ -e "$(cat "$state/dir")" ] && fail "$name: work folder $(cat "$state/dir") is left"
  fi
  if [ -s "$state/pids" ]; then
    for pid in $(cat "$state/pids"); do
      process_runs "$pid" && fail "$name: process $pid still runs"
    done
  fi
  if [ -n "$server" ] && [ -s "$state/dir" ]; then
    pgrep -f -- "--cert $(cat "$state/dir")/" >/dev/null && fail "$name: the server still runs"
  fi
  : >"$state/dir"
  : >"$state/pids"
}

server_args=()
[ -n "$server" ] && server_args=(--fixture "$server")

# The command notes the work folder, its own PID and those of two processes
# it leaves running in the namespace, each in a session of its own as Wine's
# server and services are (one of them with its main thread ended while
# another thread sleeps on), then ends with the given status.
note_and() {
  echo "echo \$TESTLAN_DIR >$state/dir; setsid sleep 300 & echo \$\$ \$! >$state/pids; setsid $half_ended >>$state/pids & $1"
}
half_ended="python3 -c 'import ctypes, os, threading, time
threading.Thread(target=time.sleep, args=(300,)).start()
print(os.getpid(), flush=True)
ctypes.CDLL(None).pthread_exit(None)'"

tag=c$$a
"$testlan" --tag "$tag" "${server_args[@]}" --in new -- bash -c "$(note_and 'exit 3')" 2>/dev/null
status=$?
[ "$status" = 3 ] || fail "failing command: status $status, expected 3"
check_clean "failing command" "$tag"

tag=c$$b
"$testlan" --tag "$tag" "${server_args[@]}" --in stranger -- bash -c "$(note_and 'sleep 60')" 2>/dev/null &
runner=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$state/pids" ] && break
  sleep 0.1
done
kill -TERM "$runner"
wait "$runner"
status=$?
[ "$status" = 143 ] || fail "terminated run: status $status, expected 143"
check_clean "terminated run" "$tag"

tag=c$$c
# On the host, the command's own children are ended with it; what it starts
# inside a namespace (a PC's, the broker's, the stranger's) is ended with the
# namespace, even in a session of its own.
"$testlan" --tag "$tag" -- bash -c "echo \$TESTLAN_DIR >$state/dir; sleep 300 & echo \$\$ \$! >$state/pids;
  /usr/sbin/ip netns exec \$TESTLAN_NEW_NS setsid $half_ended >>$state/pids &
  /usr/sbin/ip netns exec \$TESTLAN_BROKER_NS setsid $half_ended >>$state/pids &
  /usr/sbin/ip netns exec \$TESTLAN_STRANGER_NS setsid $half_ended >>$state/pids & exit 0" 2>/dev/null
status=$?
[ "$status" = 0 ] || fail "command on the host: status $status, expected 0"
check_clean "command on the host" "$tag"

tag=c$$d
"$testlan" --tag "$tag" --fixture /bin/false --in new -- true 2>/dev/null
status=$?
[ "$status" != 0 ] || fail "server that never listens: status 0"
check_clean "server that never listens" "$tag"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "testlan cleaned up after every run"

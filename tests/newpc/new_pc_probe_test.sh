#!/usr/bin/env bash
# new_pc_probe.exe in the test LAN. Each PC has its own Wine prefix whose
# Wine server is started inside that PC's namespace (Wine makes a program's
# sockets in its server).
#
#   new_pc_probe_test.sh flow PROBE SENDER BROKER
#     run by scripts/testlan --broker (on the host); WINEPREFIX is the new
#     PC's prefix, OLD_WINEPREFIX the old PC's. A test sender registers a
#     pair and serves a stream paced over 9 s. First a stranger in another
#     home (behind another router) claims the live code with the probe and
#     gets the answer to an unknown code, the pair untouched. Then the probe on
#     the new PC claims the code typed as "DDD-DDD" and receives it: the
#     broker saw both PCs at their router's public address, the files arrive whole, the
#     completion texts, "SyncToken" holds the pair's cloud token, the guide
#     on the Desktop, progress and completion reports at the broker and the
#     pair complete with the byte count. Then the same code again (finished),
#     a code nobody registered, and five digits, each with its message.
#   new_pc_probe_test.sh unreachable PROBE
#     run by scripts/testlan --api-address unused --in new: the claim
#     gets no answer and shows the connection message.
#   new_pc_probe_test.sh public PROBE PORT
#     run by scripts/testlan --fixture with an answer to every claim that
#     names the broker's own (public) address as the old PC's: the claim is
#     refused like any failed claim, no cloud token is stored, and nothing
#     reaches a listener at that address and port, which the new PC itself
#     reaches through its router.
set -euo pipefail
mode=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
wineserver=$(dirname "$("$scripts/wine-path")")/wineserver
work=$(mktemp -d)
new_prefix=$WINEPREFIX
old_prefix=${OLD_WINEPREFIX:-}
sender_pid=
stop_servers() {
  WINEPREFIX=$new_prefix "$wineserver" -k 2>/dev/null || true
  [ -z "$old_prefix" ] || WINEPREFIX=$old_prefix "$wineserver" -k 2>/dev/null || true
}
trap '[ -n "$sender_pid" ] && kill "$sender_pid" 2>/dev/null; stop_servers; rm -rf "$work"' EXIT
# A Wine server left from an earlier run would hold the prefix in another namespace.
stop_servers

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*; do [ -f "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; } >&2; done
  exit 1
}
# Runs the probe with the given digits; its lines, without carriage returns, in $work/NAME.log.
run_probe() {  # NAME DIGITS [ip netns exec PREFIX...]
  local name=$1 digits=$2
  shift 2
  timeout 120 "$@" env WINEPREFIX="$new_prefix" "$scripts/wine-run" "$probe" "$digits" 2>/dev/null |
    tr -d '\r' >"$work/$name.log" || fail "$name: probe exit status"
}
# The broker's answer to a code it does not know, which a claim from another
# network than the old PC's gets too, so that a stranger cannot tell a live
# code from a dead one.
UNKNOWN_CODE_MESSAGE="Talvo New PC Lumbro | That pairing code is not valid or has expired. Check the 6 digits shown \
on your old PC, and make sure both PCs are connected to the same home network."
expect_message_only() {  # NAME MESSAGE
  [ "$(cat "$work/$1.log")" = "screen 4
message $2" ] || fail "$1: expected screen 4 and the message \"$2\""
}

if [ "$mode" = unreachable ]; then
  run_probe unreachable 482915
  expect_message_only unreachable \
    "Connection Error | Unable to reach Talvo server. Please check your internet connection."
  echo "new_pc_probe unreachable broker: passed"
  exit 0
fi

on_new() { ip netns exec "$TESTLAN_NEW_NS" env WINEPREFIX="$new_prefix" "$scripts/wine-run" "$@"; }
sync_token() {
  on_new reg query 'HKCU\Software\Talvo\Cloud' /v SyncToken 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *SyncToken *REG_SZ *//p'
}

if [ "$mode" = public ]; then
  port=$3  # the port of the fixture's answer
  listener_pid=
  trap '[ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null; stop_servers; rm -rf "$work"' EXIT
  ip netns exec "$TESTLAN_BROKER_NS" python3 -u -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(8)
print("listening")
while True:
    c, peer = s.accept()
    print("connection from", peer[0])
    c.close()' "$TESTLAN_BROKER_IP" "$port" >"$work/listener.log" 2>&1 &
  listener_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/listener.log" && break; sleep 0.1; done
  # The listener is reachable from the new PC: one connection as a control.
  ip netns exec "$TESTLAN_NEW_NS" python3 -c 'import socket, sys
socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5).close()' "$TESTLAN_BROKER_IP" "$port" ||
    fail "the new PC cannot reach the listener"
  for _ in $(seq 50); do [ "$(grep -c '^connection' "$work/listener.log")" = 1 ] && break; sleep 0.1; done
  grep -qx "connection from $TESTLAN_PUBLIC_IP" "$work/listener.log" || fail "the control connection did not arrive"

  on_new reg delete 'HKCU\Software\Talvo' /f >/dev/null 2>&1 || true
  run_probe public 482915 ip netns exec "$TESTLAN_NEW_NS"
  expect_message_only public "Talvo New PC Lumbro | Invalid or expired 6-digit pairing code."
  grep -q 'fixture: POST /pc_lumbro_api.php' "$TESTLAN_SERVER_LOG" || fail "the claim never reached the fixture"
  sleep 1
  [ "$(grep -c '^connection' "$work/listener.log")" = 1 ] || fail "the new PC connected to the public address"
  [ -z "$(sync_token)" ] || fail "a cloud token was stored from the refused answer"
  echo "new_pc_probe public address: passed"
  exit 0
fi

sender=$3 broker=$4
on_old() { ip netns exec "$TESTLAN_OLD_NS" env WINEPREFIX="$old_prefix" "$scripts/wine-run" "$@"; }
pairs() { "$broker" pairs --db "$TESTLAN_BROKER_DB"; }
count_requests() { grep -c "action=$1 result=$2 " "$TESTLAN_SERVER_LOG" || true; }
profile=
for dir in "$new_prefix"/drive_c/users/*/; do
  [ "$(basename "$dir")" = Public ] || profile=${dir%/}
done
[ -d "$profile/Desktop" ] || fail "no profile folder in $new_prefix"
guide="$profile/Desktop/Reinstall Common Apps (Talvo).html"

# What an earlier run left on the new PC.
rm -rf "$profile/Documents/Reports" "$profile/Pictures/Holiday" "$profile/Desktop/notes.txt" \
       "$profile/Music/track 01.mp3" "$guide"
on_new reg delete 'HKCU\Software\Talvo' /f >/dev/null 2>&1 || true

echo "== whole run"
on_old "$sender" "$TESTLAN_OLD_IP" --pace-ms 9000 2>"$work/sender-errors.log" >"$work/sender.out" &
sender_pid=$!
sender_line() { tr -d '\r' <"$work/sender.out" | sed -n "s/^$1 //p"; }
for _ in $(seq 600); do [ -n "$(sender_line bytes)" ] && break; sleep 0.1; done
[ -n "$(sender_line bytes)" ] || fail "the sender registered no pair"
code=$(sender_line code)
bytes=$(sender_line bytes)
pairs | grep -q "^$code waiting 0$" || fail "broker pairs before the claim: $(pairs)"

echo "== a stranger claims the live code"
# The probe runs in the new PC's prefix, whose Wine server then runs in the
# stranger's namespace: it is stopped before and after.
WINEPREFIX=$new_prefix "$wineserver" -k 2>/dev/null || true
run_probe stranger "${code:0:3}-${code:3:3}" ip netns exec "$TESTLAN_STRANGER_NS"
WINEPREFIX=$new_prefix "$wineserver" -k 2>/dev/null || true
WINEPREFIX=$new_prefix "$wineserver" -w 2>/dev/null || true
expect_message_only stranger "$UNKNOWN_CODE_MESSAGE"
grep -q "action=claim_pair_on_new_pc result=[a-z_]* status=404 client=$TESTLAN_STRANGER_PUBLIC_IP\$" "$TESTLAN_SERVER_LOG" ||
  fail "the broker did not refuse the stranger's claim from $TESTLAN_STRANGER_PUBLIC_IP"
pairs | grep -q "^$code waiting 0$" || fail "broker pairs after the stranger's claim: $(pairs)"

echo "== the new PC claims it"
started=$(date +%s%N)
run_probe whole "${code:0:3}-${code:3:3}" ip netns exec "$TESTLAN_NEW_NS"
echo "  probe ran $((($(date +%s%N) - started) / 1000000)) ms"
wait "$sender_pid" || fail "sender exit status"
sender_pid=
tr -d '\r' <"$work/sender.out" >"$work/sender.log"
grep -qx 'reply DONE' "$work/sender.log" || fail "the sender was not answered DONE"

log=$work/whole.log
size=$(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1048576 }')
files=$(grep -c '^file ' "$work/sender.log")
[ "$(sed -n 1p "$log")" = "screen 4" ] && [ "$(sed -n 2p "$log")" = "screen 5" ] || fail "screens 4 and 5 first"
grep -qE "^text Connecting directly to Old PC \\(${TESTLAN_OLD_IP//./\\.}:[0-9]+\\)\\.\\.\\. \\| Performing HMAC-SHA256 mutual authentication over local Wi-Fi/LAN\\.\\.\\.\$" \
  "$log" || fail "no connecting texts"
grep -qx "screen 6" "$log" || fail "no screen 6"
grep -qx "text All Done! Moved $files Files ($size) to Your New PC. | Your Desktop, Documents, Pictures, Music, Videos, Bookmarks & Wi-Fi networks are ready — plus your 1 GB Talvo UK Cloud Vault is linked!" \
  "$log" || fail "no completion texts for $files files and $size"
[ "$(tail -n 1 "$log")" = end ] || fail "the last line is not end"
grep -q '^message' "$log" && fail "a message box in a successful claim"
# Progress only moves forward and stays below 1000.
sed -n 's/^progress //p' "$log" | awk 'NR > 1 && $1 < last { exit 1 } $1 > 999 { exit 1 } { last = $1; n++ } END { exit n < 3 }' ||
  fail "progress positions"

echo "== files, registry, guide"
python3 - "$work/sender.log" "$profile" "$guide" <<'PY' || fail "files or guide"
import hashlib, html.parser, os, sys
sender_log, profile, guide = sys.argv[1:]
failed = False
def check(ok, what):
    global failed
    if not ok:
        print("FAIL:", what, file=sys.stderr)
        failed = True
for line in open(sender_log):
    if line.startswith("file "):
        name, size, digest = line[5:].rstrip("\n").rsplit(" ", 2)
        path = os.path.join(profile, name)
        check(os.path.isfile(path), "missing " + name)
        if os.path.isfile(path):
            data = open(path, "rb").read()
            check(len(data) == int(size) and hashlib.sha256(data).hexdigest() == digest, name + " differs")
for folder, _, names in os.walk(profile):
    for name in names:
        check("(From Old PC" not in name, "a copy was made: " + os.path.join(folder, name))

# The guide's application cards as a real HTML parser sees them.
class Cards(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.cards, self.depth, self.texts, self.command, self.in_code = [], 0, None, "", False
    def handle_starttag(self, tag, attrs):
        if tag == "div" and ("class", "app") in attrs:
            self.depth, self.texts = 1, []
        elif tag == "div" and self.texts is not None:
            self.depth += 1
        self.in_code = tag == "code"
    def handle_endtag(self, tag):
        if tag == "div" and self.texts is not None:
            self.depth -= 1
            if self.depth == 0:
                self.cards.append(tuple(self.texts[:2]))
                self.texts = None
        if tag == "code":
            self.in_code = False
    def handle_data(self, data):
        if self.texts is not None and data.strip():
            self.texts.append(data.strip())
        if self.in_code:
            self.command += data
check(os.path.isfile(guide), "no guide on the Desktop")
if os.path.isfile(guide):
    parser = Cards()
    parser.feed(open(guide, encoding="utf-8").read())
    parser.close()
    detected, popular = "Detected on your Old PC", "Popular Essential App"
    expected = [("Google Chrome", detected), ("Mozilla Firefox", popular), ("VLC Media Player", popular),
                ("Zoom Workplace", popular), ("LibreOffice Suite", popular), ("Microsoft 365 / Office", popular),
                ("Discord", detected)]
    check(parser.cards == expected, "guide cards %r" % parser.cards)
    check(parser.command == "winget install --accept-package-agreements --accept-source-agreements "
          "Google.Chrome Discord.Discord", "guide command %r" % parser.command)
sys.exit(1 if failed else 0)
PY
token=$(sync_token)
expected_token=$(python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select cloud_token from pairs where code = ?", (sys.argv[2],)).fetchone()[0])' \
  "$TESTLAN_BROKER_DB" "$code")
[ -n "$token" ] && [ "$token" = "$expected_token" ] || fail "SyncToken \"$token\", the pair's token \"$expected_token\""

echo "== broker"
# Both PCs reach the broker through their router: it sees them at its
# public address, never at their home addresses.
for action in create_old_pc_pair claim_pair_on_new_pc report_complete; do
  grep -q "action=$action result=ok[a-z_]* .*client=$TESTLAN_PUBLIC_IP\$" "$TESTLAN_SERVER_LOG" ||
    fail "no $action from the router's public address $TESTLAN_PUBLIC_IP"
done
grep -q "client=$TESTLAN_OLD_IP\$\|client=$TESTLAN_NEW_IP\$" "$TESTLAN_SERVER_LOG" && fail "the broker saw a home address"
pairs | grep -qx "$code complete $bytes" || fail "broker pairs after the run: $(pairs), expected $code complete $bytes"
progress_reports=$(count_requests report_progress ok_new_pc)
completion_reports=$(count_requests report_complete ok_new_pc)
echo "  progress reports $progress_reports, completion reports $completion_reports"
[ "$progress_reports" -ge 1 ] || fail "no progress report reached the broker"
[ "$completion_reports" = 1 ] || fail "$completion_reports completion reports"

echo "== refused claims"
claims_before=$(grep -c 'action=claim_pair_on_new_pc ' "$TESTLAN_SERVER_LOG" || true)
run_probe finished "$code" ip netns exec "$TESTLAN_NEW_NS"
expect_message_only finished "Talvo New PC Lumbro | That pairing code belongs to a transfer that has already finished. Start again on your old PC to get a new code."
wrong=$(printf '%06d' $(((10#$code + 1) % 1000000)))
pairs | grep -q "^$wrong " && fail "the wrong code $wrong is live"
run_probe wrong "$wrong" ip netns exec "$TESTLAN_NEW_NS"
expect_message_only wrong "$UNKNOWN_CODE_MESSAGE"
run_probe five "48291" ip netns exec "$TESTLAN_NEW_NS"
expect_message_only five "Talvo New PC Lumbro | Please enter the 6-digit pairing code shown on your Old PC (e.g. 482-915)."
claims_after=$(grep -c 'action=claim_pair_on_new_pc ' "$TESTLAN_SERVER_LOG" || true)
[ "$claims_after" = $((claims_before + 2)) ] || fail "claims at the broker: $claims_before before, $claims_after after"
echo "new_pc_probe flow: all passed"

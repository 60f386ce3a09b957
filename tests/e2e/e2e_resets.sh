#!/usr/bin/env bash
# The reset record end to end with varnak --headless and the simulated board:
# a web reset (with a user name) and then a hold of the pings (a failing
# health check) are recorded; varnak is killed as the reset would end it.
# Started again after a reboot (the record's boot id for that run is made
# another), it reports the reset once: the journal, standard error with the
# journal's priority prefix (JOURNAL_STREAM), /api/v1/status, /metrics, and a
# webhook that was down before gets the events kept in the outbox, the
# report after them. A third start reports nothing new; the count stays.
# Without JOURNAL_STREAM standard error carries no prefixes.
#   e2e_resets.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

simulated_test
FAIL_LINES=30
failj() {
    echo "--- journal:" >&2
    cat "$work/log/varnak.log" >&2 2>/dev/null || true
    echo "--- record:" >&2
    cat "$record" >&2 2>/dev/null || true
    fail "$*"
}
wait_for() { # CONDITION... : up to 20 s
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    return 1
}
metric() { curl -sf "http://127.0.0.1:$port/metrics" | awk -v n="$1" '$1 == n {print $2}'; }
api() { curl -sf "http://127.0.0.1:$port/api/v1/status"; }
start_varnak() { # OUTPUT [JOURNAL_STREAM]
    : >"$1"
    if [ -n "${2:-}" ]; then
        JOURNAL_STREAM=$(stat -c '%d:%i' "$1") LD_PRELOAD=$simlib "$varnak" --headless >>"$1" 2>&1 &
    else
        LD_PRELOAD=$simlib "$varnak" --headless >>"$1" 2>&1 &
    fi
    pid=$!
    wait_for curl -sf -o /dev/null "http://127.0.0.1:$port/" || failj "no status page"
}

mkdir -p "$work/log"
record=$XDG_DATA_HOME/tolsen.example/varnak/resets.jsonl
"$tool" plug torva1 --serial RST-0001 >/dev/null
touch "$work/healthy"
port=$(free_port)
hook=$(free_port)
simulated_config "$port" "$work/log"
cat >>"$VARNAK_CONF" <<CONF

[Health]
Command="test -e \\"$work/healthy\\""
Interval=0.5
Failures=2
StartDelay=0

[Notify]
URL=http://127.0.0.1:$hook/?topic=e2e-resets
CONF

# --- the run that ends in a reset
start_varnak "$work/varnak.out"
wait_for_pings "$tool" "$pid" 1 || failj "no pings"
curl -sf -o /dev/null -u admin:anything -d reset=1 "http://127.0.0.1:$port/" || failj "the web reset"
wait_for grep -q '"action":"reset".*"cause":"the web client 127.0.0.1 (user admin)"' "$record" ||
    failj "the web reset is not in the record with its client"
rm "$work/healthy"
wait_for grep -q '"action":"hold"' "$record" || failj "the hold is not in the record"
grep -q 'varnak.events: System reset, asked by the web client 127.0.0.1 (user admin)$' "$work/varnak.out" ||
    fail "standard error does not say who asked for the reset"
! grep -q '^<[0-7]>' "$work/varnak.out" || fail "priority prefixes without JOURNAL_STREAM"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
# The computer rebooted: the run's boot id is another than the one now.
sed -i 's/"boot":"[^"]*"/"boot":"the-boot-before"/' "$record"

# --- the start after the reboot, the webhook up now
python3 - "$hook" "$work/hook.jsonl" <<'PY' &
import http.server, sys
out = sys.argv[2]
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(out, "ab") as f:
            f.write(self.path.encode() + b" " + body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Hook).serve_forever()
PY
helpers+=($!)
touch "$work/healthy"
start_varnak "$work/varnak2.out" journal
report='The computer was reset by watchdog RST-0001 at about [0-9-]* [0-9:]*: pings held by the health check (command failed: .* exited with 1)'
wait_for grep -q "$report" "$work/log/varnak.log" || failj "no report in the journal"
grep -q "^<4>varnak.events: $report" "$work/varnak2.out" ||
    fail "no report with its priority on standard error"
! grep -qv '^<[0-7]>' "$work/varnak2.out" || fail "a line of standard error without its priority"
api | python3 -c '
import json, sys
o = json.load(sys.stdin)
last = o["last_reset"]
assert last["trigger"] == "hold" and last["source"] == "health", last
assert last["text"].startswith("The computer was reset by watchdog RST-0001 at about "), last
web = [r for r in o["reset_record"] if r["action"] == "reset"]
assert web and web[-1]["cause"] == "the web client 127.0.0.1 (user admin)", o["reset_record"]' ||
    failj "/api/v1/status does not tell the reset"
[ "$(metric 'varnak_resets_total{cause="health"}')" = 1 ] || failj "metrics: the reset not counted"
stamp=$(metric varnak_last_reset_timestamp_seconds)
python3 -c "import sys, time; t = float(sys.argv[1]); sys.exit(0 if time.time() - 120 < t <= time.time() else 1)" "$stamp" ||
    failj "metrics: last reset at $stamp"
wait_for grep -q '"event":"reset"' "$work/hook.jsonl" || failj "the webhook got no report"
python3 - "$work/hook.jsonl" <<'PY' || failj "the webhook's events"
import json, sys
events = []
for line in open(sys.argv[1], "rb"):
    path, body = line.split(b" ", 1)
    assert path == b"/?topic=e2e-resets", path
    o = json.loads(body)
    assert o["topic"] == "e2e-resets" and o["serial"] == "RST-0001", o
    events.append(o["event"])
# Kept from before the reset, delivered once each, the report after them.
assert events.count("command") == 1 and events.count("hold") == 1 and events.count("reset") == 1, events
assert events.index("command") < events.index("hold") < events.index("reset"), events
PY

# --- an orderly restart without a reboot: nothing new to tell
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
start_varnak "$work/varnak3.out"
wait_for_pings "$tool" "$pid" 1 || failj "no pings after the restart"
[ "$(grep -c 'The computer was reset by watchdog' "$work/log/varnak.log")" = 1 ] ||
    failj "the reset was told again"
[ "$(metric 'varnak_resets_total{cause="health"}')" = 1 ] || failj "metrics: the count was lost"
echo "resets: recorded, reported once after the reboot (journal, stderr <4>, API, metrics, webhook)"

#!/usr/bin/env bash
# varnak --headless against the simulated board with a health check: while a
# test command fails the pings stop after the configured count (the board's
# record shows none), the journal, the metrics and the page say so; when it
# passes again the pings come back at once. Then, with the settings file
# saved anew while it runs: observe mode never stops the pings, and the
# reboot action runs its (harmless) command once, pings on, then holds.
#   e2e_health.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

simulated_test
FAIL_LINES=20
# fail, with the journal.
failj() {
    echo "--- journal:" >&2
    cat "$work/log/varnak.log" >&2 2>/dev/null || true
    fail "$*"
}
journal_has() { grep -q "$1" "$work/log/varnak.log" 2>/dev/null; }
wait_for() { # CONDITION... : up to 15 s
    for _ in $(seq 150); do "$@" && return 0; sleep 0.1; done
    return 1
}
metric() { curl -sf "http://127.0.0.1:$port/metrics" | awk -v n="$1" '$1 == n {print $2}'; }
# The whole page first: grep -q leaving early would make curl fail on a
# closed pipe, and an empty answer must not pass for a page without a line.
page() { curl -sf "http://127.0.0.1:$port/" || failj "no status page"; }

mkdir -p "$work/log"
"$tool" plug torva1 --serial HLT-0001 --temp 21 >/dev/null
touch "$work/healthy"
port=$(free_port)
simulated_config "$port" "$work/log"
cat >>"$VARNAK_CONF" <<CONF

[Health]
Command="test -e \\"$work/healthy\\""
Interval=0.5
Failures=3
StartDelay=0
CONF

LD_PRELOAD=$simlib "$varnak" --headless >"$work/varnak.out" 2>&1 &
pid=$!
wait_for_pings "$tool" "$pid" 2 || failj "no pings while healthy"
wait_for curl -sf -o /dev/null "http://127.0.0.1:$port/" || failj "no status page"
[ "$(metric varnak_pings_held)" = 0 ] || failj "pings held while healthy"
[ "$(metric varnak_health_ok)" = 1 ] || failj "not healthy while the command passes"

rm "$work/healthy"
wait_for journal_has "pings to the board are held on purpose" || failj "the pings were never held"
journal_has "Health check command failed 3 times in a row: .*the board will reset the computer when its timeout runs out" ||
    failj "the hold's journal line"
[ "$(grep -c 'Health check command failed (. of 3 in a row)' "$work/log/varnak.log")" = 3 ] ||
    failj "not exactly 3 failures before the hold"
grep -q "the board will reset the computer" "$work/varnak.out" || failj "no warning on the terminal"
sleep 0.5 # a ping already on its way
"$tool" clear >/dev/null
sleep 6 # more than two ping intervals of 2.5 s
read -r _ held_pings _ <<<"$("$tool" pings)"
[ "$held_pings" = 0 ] || failj "$held_pings pings while held"
[ "$(metric varnak_pings_held)" = 1 ] || failj "metrics: pings not held"
[ "$(metric varnak_health_ok)" = 0 ] || failj "metrics: healthy"
[ "$(metric varnak_health_failures_total)" -ge 3 ] || failj "metrics: failures"
curl -sf "http://127.0.0.1:$port/api/v1/status" | python3 -c '
import json, sys
h = json.load(sys.stdin)["health"]
assert h["pings_held"] and not h["ok"] and h["failed_check"] == "command", h
assert h["failures_to_act"] == 3 and h["checks"][0]["outcome"] == "failed", h' ||
    failj "/api/v1/status does not say the pings are held"
held_page=$(page)
grep -q "Pings are held by the health check (command failed)" <<<"$held_page" ||
    failj "the page does not say the pings are held"

touch "$work/healthy"
start=$(date +%s%N)
wait_for_pings "$tool" "$pid" 1 || failj "the pings did not resume"
resumed_ms=$((($(date +%s%N) - start) / 1000000))
journal_has "Health checks pass again: pings resume" || failj "no journal line on resuming"
[ "$(metric varnak_pings_held)" = 0 ] || failj "metrics: still held"
free_page=$(page)
grep -q "Uptime" <<<"$free_page" || failj "no status page"
! grep -q "Pings are held" <<<"$free_page" || failj "the page still says held"
echo "health: held after 3 failed rounds, no ping for 6 s, pings back ${resumed_ms} ms after the check passed"

# health SETTINGS...: the settings file saved anew with this [Health] group
# (an editor's save: a new file in place of the old one).
health() {
    simulated_config "$port" "$work/log"
    printf '\n[Health]\n' >>"$VARNAK_CONF"
    printf '%s\n' "$@" >>"$VARNAK_CONF"
    cp "$VARNAK_CONF" "$VARNAK_CONF.new" && mv "$VARNAK_CONF.new" "$VARNAK_CONF"
}
api_health() { # PYTHON-ASSERTION on h, the health object
    curl -sf "http://127.0.0.1:$port/api/v1/status" |
        python3 -c "import json, sys; h = json.load(sys.stdin)['health']; assert $1, h"
}

health "Command=\"/bin/sh -c \\\"test -e '$work/healthy' || { echo no heartbeat >&2; exit 1; }\\\"\"" \
    Interval=0.5 Failures=3 StartDelay=0 Mode=observe
wait_for journal_has "observe mode: nothing is held or run" || failj "the new settings were not read"
rm "$work/healthy"
wait_for journal_has "the pings would be held now; in observe mode they go on" ||
    failj "observe mode: no would-be hold"
journal_has "failed (. of 3 in a row): .*exited with 1: no heartbeat" || failj "no reason in the journal"
"$tool" clear >/dev/null
sleep 6
read -r _ observed_pings _ <<<"$("$tool" pings)"
[ "$observed_pings" -ge 2 ] || failj "observe mode: $observed_pings pings in 6 s"
[ "$(metric varnak_pings_held)" = 0 ] || failj "observe mode: metrics say held"
[ "$(metric varnak_health_would_hold)" = 1 ] || failj "observe mode: varnak_health_would_hold"
api_health 'h["mode"] == "observe" and h["would_hold"] and not h["pings_held"] and h["checks"][0]["reason"] == "no heartbeat"' ||
    failj "observe mode: /api/v1/status"

health "Command=\"test -e \\\"$work/healthy\\\"\"" Interval=0.5 Failures=3 StartDelay=0 \
    Action=reboot RebootTimeout=3 "RebootCommand=\"/bin/sh -c \\\"echo r >> '$work/rebooted'\\\"\""
wait_for journal_has "running the reboot command" || failj "the reboot command did not run"
"$tool" clear >/dev/null
wait_for journal_has "after the reboot command: pings to the board are held" ||
    failj "no hold after the reboot's timeout"
read -r _ reboot_pings _ <<<"$("$tool" pings)"
[ "$reboot_pings" -ge 1 ] || failj "no ping between the reboot command and the hold"
[ "$(wc -l <"$work/rebooted")" = 1 ] || failj "the reboot command ran $(wc -l <"$work/rebooted") times"
[ "$(metric varnak_pings_held)" = 1 ] || failj "reboot action: metrics: not held"
echo "health: observe mode pinged ${observed_pings} times in 6 s while failing; the reboot command ran once, ${reboot_pings} pings, then the hold"

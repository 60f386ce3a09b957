#!/usr/bin/env bash
# A real Prometheus scrapes the built varnak binary (simulated board
# preloaded) once a second: promtool accepts the exposition, channel values
# and the temperature come back through Prometheus' query API and follow the
# board, and the README's alert rule fires once the board stops answering.
# Exit 77 (skipped) where Debian's prometheus package is not installed.
#   e2e_prometheus.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim> <README.md>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3 readme=$4
. "$(dirname "$0")/../../scripts/lib/simulated.sh"

if ! command -v prometheus >/dev/null || ! command -v promtool >/dev/null; then
    echo "SKIP: prometheus/promtool not installed (Debian package prometheus)"
    exit 77
fi

work=$(mktemp -d)
pid= prom=
cleanup() {
    [ -n "$prom" ] && kill "$prom" 2>/dev/null && wait "$prom" 2>/dev/null || true
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- varnak output:" >&2; tail -n 40 "$work/varnak.out" >&2 || true
    echo "--- prometheus output:" >&2; tail -n 40 "$work/prometheus.out" >&2 || true
    exit 1
}

simulated_home "$work"
"$tool" plug torva1 --serial PROM-0001 --temp 23.5 >/dev/null
"$tool" set-status torva1 --ch1 1 --ch2 0 --ch3-type 3 --ch3-value 23 --fraction 5000 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" || fail "varnak does not serve"
pid=$VARNAK_PID
target=127.0.0.1:$VARNAK_PORT

# The exposition as served passes promtool's parser and linter.
curl -sS -D "$work/h" -o "$work/metrics" "http://$target/metrics" || fail "GET /metrics"
grep -q $'^Content-Type: text/plain; version=0.0.4; charset=utf-8\r$' "$work/h" ||
    fail "content type: $(cat "$work/h")"
promtool check metrics <"$work/metrics" >"$work/lint" 2>&1 || fail "promtool: $(cat "$work/lint")"
[ ! -s "$work/lint" ] || fail "promtool remarks: $(cat "$work/lint")"

# The README's alert rule, as it stands there.
awk '/<!-- varnak-alert-rules -->/ { on = 1; next }
     on && /^```yaml/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" >"$work/rules.yml"
grep -q 'varnak_status_report_age_seconds > 30' "$work/rules.yml" || fail "no rule in the README"
promtool check rules "$work/rules.yml" >"$work/rules.out" 2>&1 || fail "rules: $(cat "$work/rules.out")"

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
scrape_configs:
  - job_name: varnak
    static_configs:
      - targets: ['$target']
EOF
promtool check config "$work/prometheus.yml" >"$work/config.out" 2>&1 ||
    fail "config: $(cat "$work/config.out")"

# Prometheus on a free loopback port, with its own scratch storage.
for attempt in 1 2 3; do
    prom_port=$(free_port)
    prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
        --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.out" 2>&1 &
    prom=$!
    for _ in $(seq 300); do
        curl -sf -o /dev/null "http://127.0.0.1:$prom_port/-/ready" && break 2
        kill -0 "$prom" 2>/dev/null || break
        sleep 0.1
    done
    kill "$prom" 2>/dev/null; wait "$prom" 2>/dev/null || true
    prom=
done
[ -n "$prom" ] || fail "prometheus did not start"
api=http://127.0.0.1:$prom_port/api/v1

# value QUERY: the value of the query's first sample, empty when none.
value() {
    curl -sS -G --data-urlencode "query=$1" "$api/query" |
        python3 -c 'import json,sys
r = json.load(sys.stdin)["data"]["result"]
print(r[0]["value"][1] if r else "")'
}
# await QUERY VALUE SECONDS: until the query gives VALUE.
await() {
    local got=
    for _ in $(seq $(($3 * 5))); do
        got=$(value "$1" || true)
        [ "$got" = "$2" ] && { echo "$(date +%T) $1 = $2"; return 0; }
        kill -0 "$pid" 2>/dev/null || fail "varnak ended"
        kill -0 "$prom" 2>/dev/null || fail "prometheus ended"
        sleep 0.2
    done
    fail "$1 gave '${got}', not '$2', within $3 s"
}

await 'up{job="varnak"}' 1 60
await 'varnak_channel_state{job="varnak",channel="ch1"}' 1 60
await 'varnak_channel_state{job="varnak",channel="ch2"}' 0 30
await 'varnak_temperature_celsius{job="varnak"}' 23.5 30
await 'varnak_board_info{job="varnak",serial="PROM-0001",model="Torva"}' 1 30
await 'varnak_ping_failures_total{job="varnak"}' 0 30

# The board's channel changes; the next polls and scrapes carry it through.
"$tool" set-status torva1 --ch1 0 --ch2 1 --ch3-type 3 --ch3-value 21 --fraction 0 >/dev/null
await 'varnak_channel_state{job="varnak",channel="ch2"}' 1 30
await 'varnak_temperature_celsius{job="varnak"}' 21 30
v=$(value 'varnak_pings_total{job="varnak"}')
[ "${v:-0}" -ge 3 ] || fail "pings counted: $v"

# No good status report any more: the rule fires after 30 s.
await 'count(ALERTS{alertname="WatchdogNoStatusReport",alertstate="firing"})' '' 5
"$tool" unplug torva1 >/dev/null
await 'count(ALERTS{alertname="WatchdogNoStatusReport",alertstate="firing"})' 1 90
# The polls that found no board counted as failed (polling then stops
# until the board is back).
v=$(value 'varnak_ping_failures_total{job="varnak"}')
[ "${v:-0}" -ge 1 ] || fail "no failed pings counted without the board"
echo "PASS"

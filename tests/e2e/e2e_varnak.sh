#!/usr/bin/env bash
# End to end: the built varnak binary, with the simulated board preloaded in
# place of hidapi, pings the board, answers curl over HTTP and acts on a
# posted form.
#   e2e_varnak.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

simulated_test

mkdir -p "$work/log"
"$tool" plug torva1 --serial E2E-0001 --temp 23.5 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" "$work/log" ||
    fail "varnak does not serve its status page"
pid=$VARNAK_PID

# The board sees pings: at least two within 10 s.
wait_for_pings "$tool" "$pid" 2 || fail "no pings"

url=http://127.0.0.1:$VARNAK_PORT
# JSON document: exact header block, then the document.
curl -sS -D "$work/h" -o "$work/data" "$url/data" || fail "GET /data"
grep -q $'^HTTP/1.1 200 OK\r$' "$work/h" || fail "/data status"
grep -q $'^Content-Type: application/json; charset=utf-8\r$' "$work/h" || fail "/data type"
len=$(grep -i '^Content-Length:' "$work/h" | tr -dc 0-9)
[ "$len" = "$(stat -c %s "$work/data")" ] || fail "/data length $len"
grep -q '"type": "temperature"' "$work/data" || fail "/data ch3 type: $(cat "$work/data")"
grep -q '"value": 23.5' "$work/data" || fail "/data ch3 value"

# Status page.
curl -sS -D "$work/h" -o "$work/page" "$url/" || fail "GET /"
grep -q $'^Content-Type: text/html; charset=utf-8\r$' "$work/h" || fail "page type"
grep -q 'USB Watchdog E2E-0001' "$work/page" || fail "page title"
grep -q 'Torva' "$work/page" || fail "page model"
grep -q '23.5&deg;C' "$work/page" || fail "page temperature"

# Unknown target.
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/DATA")
[ "$code" = 404 ] || fail "GET /DATA gave $code"

# The form's Reset button resets the board and logs it.
"$tool" clear
curl -sS -o "$work/page" -d reset=1 "$url/" || fail "POST reset"
grep -q 'USB Watchdog E2E-0001' "$work/page" || fail "page after reset"
"$tool" records --op write | grep -q ' 01 02$' || fail "no reset report: $("$tool" records --op write)"
tr -d '\r' < "$work/log/varnak.log" | grep -A1 -x 'System reset' | grep -qx 'Reset requested' \
    || fail "journal: $(cat "$work/log/varnak.log")"

# A second start hands over to the running instance and ends with 0 at once.
timeout 20 env LD_PRELOAD="$simlib" "$varnak" --lang ru_RU >"$work/second.out" 2>&1 \
    || fail "second start: exit $? $(cat "$work/second.out")"
grep -q 'Sent show to other instance' "$work/second.out" || fail "second start: $(cat "$work/second.out")"
grep -q 'Language=ru_RU' "$VARNAK_CONF" && fail "second start acted on --lang"

# Killed without clean-up, the first instance blocks no later start.
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
start_simulated_varnak "$varnak" "$simlib" "$work/varnak.out"
pid=$VARNAK_PID
for _ in $(seq 100); do
    curl -s -o /dev/null "$url/data" && break
    kill -0 "$pid" 2>/dev/null || fail "start after a killed instance ended: $(cat "$work/varnak.out")"
    sleep 0.1
done
curl -sS -o /dev/null "$url/data" || fail "start after a killed instance does not serve"

kill -0 "$pid" 2>/dev/null || fail "varnak ended"
echo "e2e: pings, GET /data, GET /, 404, POST reset, second start, start after kill -9 all as expected"

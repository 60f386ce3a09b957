#!/usr/bin/env bash
# Stall guard: the built varnak against the simulated board, its web server
# loaded by 32 clients on the loopback for about 15 s. Fails when a gap
# between two pings exceeds 5 s or a ping is missed (fewer pings than one
# every 2.5 s allows). Speed figures belong to bench/ping_cadence.sh.
#   e2e_cadence.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated.sh"

clients=32 seconds=15
work=$(mktemp -d)
pid=
loaders=()
cleanup() {
    for l in "${loaders[@]}"; do kill "$l" 2>/dev/null || true; done
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- varnak output:" >&2; tail -20 "$work/varnak.out" >&2 || true; exit 1; }

simulated_home "$work"
"$tool" plug torva1 --serial CAD-0001 --temp 23.5 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" ||
    fail "varnak does not serve its status page"
pid=$VARNAK_PID
wait_for_pings "$tool" "$pid" 1 || fail "no first ping"

# From here on only the pings under load count.
"$tool" clear >/dev/null
start=$(date +%s%N)
url=http://127.0.0.1:$VARNAK_PORT
deadline=$(($(date +%s) + seconds))
for i in $(seq "$clients"); do
    (
        paths=(/ /data /metrics)
        n=0
        while [ "$(date +%s)" -lt "$deadline" ]; do
            curl -s -o /dev/null --max-time 5 "$url${paths[$((n % 3))]}" || true
            n=$((n + 1))
        done
        echo "$n" >"$work/client.$i"
    ) &
    loaders+=($!)
done
for l in "${loaders[@]}"; do wait "$l" || true; done
loaders=()
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
kill -0 "$pid" 2>/dev/null || fail "varnak ended under load"

requests=$(cat "$work"/client.* | awk '{s += $1} END {print s}')
read -r _ count _ median _ _ largest _ <<<"$("$tool" pings)"
echo "cadence: $count pings in ${elapsed_ms} ms under $clients clients ($requests requests), median ${median} ms, largest gap ${largest} ms"

# One ping every 2500 ms: a window of elapsed_ms holds at least
# floor(elapsed / 2500) - 1 of them even when it starts just after one.
expected=$((elapsed_ms / 2500 - 1))
[ "$count" -ge "$expected" ] || fail "$count pings in ${elapsed_ms} ms, at least $expected expected"
# Largest gap in whole milliseconds (the tool may print a fraction).
largest_ms=${largest%%.*}
[ "$largest_ms" -le 5000 ] || fail "a gap of ${largest} ms between two pings"
[ "$requests" -gt 0 ] || fail "the web server answered nothing"
# The debug lines of a start stay off by default.
! grep -q 'Checking shared memory\|TolsenVarnak entry' "$work/varnak.out" ||
    fail "debug lines on the terminal"
echo "cadence: no gap over 5000 ms, no ping missed"

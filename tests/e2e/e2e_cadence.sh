#!/usr/bin/env bash
# Stall guard: the built varnak against the simulated board, its web server
# loaded by 32 clients on the loopback for about 15 s. Fails when a gap
# between two pings exceeds 5 s or a ping is missed (fewer pings than one
# every 2.5 s allows). Speed figures belong to bench/ping_cadence.sh.
# With --stall, the guard is tried on a real stall: the program is stopped
# (SIGSTOP) for 6 s in the middle of the load, and the test passes only when
# the guard reports the gap.
#   e2e_cadence.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim> [--stall]
set -euo pipefail
varnak=$1 simlib=$2 tool=$3 stall=${4:-}
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

clients=32 seconds=15 stall_seconds=6
FAIL_LINES=20
simulated_test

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
    helpers+=($!)
done
if [ "$stall" = --stall ]; then
    sleep 5
    kill -STOP "$pid"
    sleep "$stall_seconds"
    kill -CONT "$pid"
fi
for l in "${helpers[@]}"; do wait "$l" || true; done
helpers=()
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
kill -0 "$pid" 2>/dev/null || fail "varnak ended under load"

requests=$(cat "$work"/client.* | awk '{s += $1} END {print s}')
read -r _ count _ median _ _ largest _ <<<"$("$tool" pings)"
echo "cadence: $count pings in ${elapsed_ms} ms under $clients clients ($requests requests), median ${median} ms, largest gap ${largest} ms"

# What the guard finds. One ping every 2500 ms: a window of elapsed_ms holds
# at least floor(elapsed / 2500) - 1 of them even when it starts just after
# one.
problems=
found() { problems="${problems:+$problems; }$1"; }
expected=$((elapsed_ms / 2500 - 1))
[ "$count" -ge "$expected" ] || found "$count pings in ${elapsed_ms} ms, at least $expected expected"
# Largest gap in whole milliseconds (the tool may print a fraction).
largest_ms=${largest%%.*}
gap_found=0
[ "$largest_ms" -le 5000 ] || { gap_found=1; found "a gap of ${largest} ms between two pings"; }
[ "$requests" -gt 0 ] || fail "the web server answered nothing"
# The debug lines of a start stay off by default.
! grep -q 'Checking shared memory\|TolsenVarnak entry' "$work/varnak.out" ||
    fail "debug lines on the terminal"

if [ "$stall" = --stall ]; then
    [ "$gap_found" = 1 ] || fail "the guard missed a stall of ${stall_seconds} s (${problems:-no finding})"
    echo "cadence: the guard caught a stall of ${stall_seconds} s: $problems"
    exit 0
fi
[ -z "$problems" ] || fail "$problems"
echo "cadence: no gap over 5000 ms, no ping missed"

#!/usr/bin/env bash
# What a slow board and a loaded web server do to varnak. The real binary
# runs against a simulated Torva board, HTTP on.
#
# 1. For each DELAY, every feature report of the board takes DELAY ms (the
#    simulated board's feature_delay_ms fault). Printed: the pings the board
#    saw, the latency of GET /data and GET / (one request every 0.2 s,
#    sequential: count, median and largest, in ms), and how long a second
#    start takes to hand over to the running one (it sends "show" through
#    the single-instance guard and ends). The board exchanges run on the
#    monitor core's board thread; the web server, the guard and the window
#    live on the GUI thread, so these answers show whether the GUI thread
#    waits on the board. Limits: /data and / median under 20 ms and at most
#    200 ms, the hand-over within 1 s, with a board that takes 5 s.
# 2. With a normal board, wrk -t2 -c32 loads GET /data for SECONDS while the
#    board counts the pings: the cadence must hold (median 2500 +- 5 ms,
#    largest interval under 2550 ms).
#   bench/slow_board.sh [seconds] [delays ms...]   (default 30; 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
delays=("$@")
((${#delays[@]})) || delays=(5000)
build=$(realpath -m "${BUILD_DIR:-build}")

scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim >/dev/null

. scripts/lib/simulated.sh
ctl=$build/sim/varnak-hidsim
simlib=$build/sim/libvarnak_hidsim.so
work=
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [[ -n $work ]] && rm -rf "$work"' EXIT

# start_varnak: a scratch home, a Torva board, varnak with the web server on
# a free port; waits until the board has been pinged once.
start_varnak() {
    work=$(mktemp -d)
    simulated_home "$work"
    port=$(free_port)
    simulated_config "$port"
    "$ctl" plug torva --serial SLOW0001 --ver "1.2U 0123456789A" \
        --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00" >/dev/null
    start_simulated_varnak "$build/varnak" "$simlib" "$work/varnak.log"
    pid=$VARNAK_PID
    wait_for_pings "$ctl" "$pid" 1
}

stop_varnak() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    rm -rf "$work"
    work=
}

# stats: count, median and largest of the numbers on stdin.
stats() {
    sort -n | awk '{ v[NR] = $1 } END { printf "%d %.1f %.1f", NR, v[int((NR + 1) / 2)], v[NR] }'
}

ms() { curl -s -o /dev/null --max-time 30 -w '%{time_total}' "$1" | awk '{ printf "%.1f\n", $1 * 1000 }' || echo 30000; }

printf '%-8s %-40s %-26s %-26s %s\n' delay_ms "pings seen by the board" \
    "GET /data ms: n med max" "GET / ms: n med max" "second start s"
for delay in "${delays[@]}"; do
    start_varnak
    # Identified at start with a quick board; then it turns slow.
    "$ctl" set-fault torva --feature-delay "$delay" >/dev/null
    "$ctl" clear
    end=$((SECONDS + seconds))
    data=()
    page=()
    while ((SECONDS < end)); do
        data+=("$(ms "http://127.0.0.1:$port/data")")
        page+=("$(ms "http://127.0.0.1:$port/")")
        sleep 0.2
    done
    t0=$(date +%s.%N)
    LD_PRELOAD=$simlib timeout 30 "$build/varnak" >"$work/second.log" 2>&1 || true
    handover=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    pings=$("$ctl" pings)
    stop_varnak
    printf '%-8s %-40s %-26s %-26s %.2f\n' "$delay" "$pings" \
        "$(printf '%s\n' "${data[@]}" | stats)" "$(printf '%s\n' "${page[@]}" | stats)" "$handover"
done

echo
echo "normal board, wrk -t2 -c32 on GET /data for $seconds s:"
start_varnak
"$ctl" clear
wrk -t2 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port/data" |
    grep -E 'Requests/sec|Latency  |99%' | sed 's/^/  wrk: /'
stats=$("$ctl" pings)
stop_varnak
echo "  board: $stats"
# "pings N median X ms largest Y ms"
echo "$stats" | awk '{ ok = ($2 >= 2 && $4 >= 2495 && $4 <= 2505 && $7 < 2550);
    printf "  cadence %s (median 2500 +- 5 ms, largest under 2550 ms)\n", ok ? "holds" : "BROKEN" }'

#!/usr/bin/env bash
# The ping cadence on a machine loaded to the full: 32 clients on the status
# API (wrk) and busy loops on every core, while the board thread runs at its
# real-time priority (as the program takes it where it may: root, or the
# system unit's LimitRTPRIO=1) and, in alternating rounds, as an ordinary
# thread (VARNAK_BOARD_SCHED=other). Prints, per round, the pings the
# simulated board saw: count, median and largest interval, and how many
# intervals passed 2550 ms.
#   bench/cadence_under_load.sh [rounds] [seconds] [busy loops per core]
#   (default 3 60 8; about rounds * 2 * seconds)
# Uses an existing build (BUILD_DIR, default build); scripts/install-deps.sh
# --bench brings wrk.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
seconds=${2:-60}
perCore=${3:-8}
build=$(realpath -m "${BUILD_DIR:-build}")
for f in "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$build/sim/varnak-hidsim"; do
    [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing: scripts/install-deps.sh --bench" >&2; exit 1; }

. scripts/lib/simulated.sh
ctl=$build/sim/varnak-hidsim
work=
pid=
hogs=()
cleanup() {
    [ ${#hogs[@]} -eq 0 ] || kill "${hogs[@]}" 2>/dev/null || true
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# intervals: the ms between the pings (writes of 01 01) in the board's record.
intervals() {
    "$ctl" records --op write | awk '$NF == "01" && $(NF-1) == "01" {
        if (last) printf "%.1f\n", ($1 - last) / 1000; last = $1 }'
}

round() {
    local mode=$1
    work=$(mktemp -d)
    simulated_home "$work"
    "$ctl" plug torva --serial LOAD0001 --ver "1.2U 0123456789A" \
        --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00" >/dev/null
    if [ "$mode" = ordinary ]; then
        export VARNAK_BOARD_SCHED=other
    else
        unset VARNAK_BOARD_SCHED
    fi
    start_simulated_server "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
    pid=$VARNAK_PID
    unset VARNAK_BOARD_SCHED
    wait_for_pings "$ctl" "$pid" 1
    "$ctl" clear
    hogs=()
    for _ in $(seq $(($(nproc) * perCore))); do
        sh -c 'while :; do :; done' &
        hogs+=($!)
    done
    wrk -t2 -c32 -d"${seconds}s" "http://127.0.0.1:$VARNAK_PORT/api/v1/status" >/dev/null 2>&1 || true
    kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
    hogs=()
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    intervals | sort -n | awk -v mode="$mode" -v load="$load" '
        { v[NR] = $1; if ($1 > 2550) over++ }
        END { printf "%-10s %6d %10.1f %10.1f %6d %8s\n", mode, NR + 1, v[int((NR + 1) / 2)],
              v[NR], over, load }'
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    rm -rf "$work"
    work=
}

echo "wrk -t2 -c32 on /api/v1/status and $(($(nproc) * perCore)) busy loops on $(nproc) cores, ${seconds} s per round"
printf '%-10s %6s %10s %10s %6s %8s\n' thread pings median_ms largest_ms ">2550" load
for r in $(seq "$rounds"); do
    round real-time
    round ordinary
done

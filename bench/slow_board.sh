#!/usr/bin/env bash
# What a board that is slow to answer its feature reports does to varnak:
# the real binary against a simulated Torva board whose every feature report
# takes DELAY ms (the simulated board's feature_delay_ms fault), HTTP on.
# For each delay it prints the ping cadence the board saw and how long GET
# /data took (one request a second, sequential). Every hidapi call runs on the
# GUI thread, so a /data answer waits for the exchange in progress, and the
# window does not repaint or take input for as long.
#   bench/slow_board.sh [seconds per delay] [delays ms...]   (default 40; 0 1000 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}
shift || true
delays=("$@")
((${#delays[@]})) || delays=(0 1000 5000)
build=$(realpath -m "${BUILD_DIR:-build}")

scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim >/dev/null

. scripts/lib/simulated.sh
ctl=$build/sim/varnak-hidsim
work=
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [[ -n $work ]] && rm -rf "$work"' EXIT

printf '%-8s %-44s %-40s\n' delay_ms "pings seen by the board" "GET /data (s): count median max"
for delay in "${delays[@]}"; do
    work=$(mktemp -d)
    simulated_home "$work"
    port=$(free_port)
    printf '[HTTP]\nRun=true\nPort=%s\n' "$port" >"$VARNAK_CONF"
    "$ctl" plug torva --serial SLOW0001 --ver "1.2U 0123456789A" \
        --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00" >/dev/null
    start_simulated_varnak "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
    pid=$VARNAK_PID
    # Identified at start with a quick board; then it turns slow.
    for _ in $(seq 50); do "$ctl" records --op write | grep -q ' 01 01$' && break; sleep 0.2; done
    "$ctl" set-fault torva --feature-delay "$delay"
    "$ctl" clear
    end=$((SECONDS + seconds))
    times=()
    while ((SECONDS < end)); do
        times+=("$(curl -s -o /dev/null --max-time 30 -w '%{time_total}' "http://127.0.0.1:$port/data" || echo 30)")
        sleep 1
    done
    pings=$("$ctl" pings)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    pid=
    data=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
        printf "%d %.3f %.3f", NR, v[int((NR + 1) / 2)], v[NR] }')
    printf '%-8s %-44s %-40s\n' "$delay" "$pings" "$data"
    rm -rf "$work"; work=
done

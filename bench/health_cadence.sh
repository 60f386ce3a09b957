#!/usr/bin/env bash
# The ping cadence of the real varnak binary while a health check runs: the
# test command takes 2 s (it passes) and runs every second, so a check is in
# progress nearly all the time. Runs once without health checks and once with
# them, against a simulated Torva board, and prints the count of pings and
# the median and largest interval between them as the board saw them.
#   bench/health_cadence.sh [seconds] [--headless]     (default 65 s per run)
# Healthy checks must not delay a ping: both runs should show a median
# within 10 ms of 2500 ms and a largest interval under 2600 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-65}
mode=${2:-}
build=$(realpath -m "${BUILD_DIR:-build}")

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak-desktop varnak_hidsim varnak-hidsim >/dev/null

. scripts/lib/simulated.sh
work=$(mktemp -d)
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
ctl=$build/sim/varnak-hidsim

run() { # LABEL, with the settings file already written
    "$ctl" clear >/dev/null
    LD_PRELOAD=$build/sim/libvarnak_hidsim.so "$build/varnak" $mode >"$work/varnak.$1.log" 2>&1 &
    pid=$!
    sleep "$seconds"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    # "pings N median X ms largest Y ms"
    "$ctl" pings | awk -v label="$1" '{ ok = ($2 >= 2 && $4 >= 2490 && $4 <= 2510 && $7 < 2600);
        printf "%-34s %s  (%s)\n", label ":", $0, ok ? "cadence holds" : "BROKEN" }'
}

simulated_home "$work"
"$ctl" plug torva --serial BENCH0002 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00" >/dev/null
echo "varnak ${mode:-(window, offscreen)} against the simulated board, $seconds s per run..."
: >"$VARNAK_CONF"
run "no health check"
printf '[Health]\nCommand=/bin/sleep 2\nTimeout=5\nInterval=1\n' >"$VARNAK_CONF"
run "test command of 2 s every 1 s"
grep -q "Health checks every 1 s" "$work/varnak.test command of 2 s every 1 s.log" ||
    echo "warning: the health checks did not announce themselves" >&2

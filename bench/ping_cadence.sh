#!/usr/bin/env bash
# Runs the real varnak binary against a simulated Torva board for a while and
# prints the ping cadence as the board saw it: the count of pings and the
# median and largest interval between them.
#   bench/ping_cadence.sh [seconds]     (default 65)
# The board resets the computer when pings stop: the median must stay within
# 10 ms of 2500 ms and the largest interval under 2600 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-65}
build=$(realpath -m "${BUILD_DIR:-build}")

scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim >/dev/null

. scripts/lib/simulated.sh
work=$(mktemp -d)
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
simulated_home "$work"
ctl=$build/sim/varnak-hidsim
"$ctl" plug torva --serial BENCH0001 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00"

start_simulated_varnak "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
pid=$VARNAK_PID
echo "varnak running (pid $pid) for $seconds s against the simulated board..."
sleep "$seconds"
kill "$pid"; wait "$pid" 2>/dev/null || true

stats=$("$ctl" pings)
echo "$stats"
# "pings N median X ms largest Y ms"
echo "$stats" | awk '{ ok = ($2 >= 2 && $4 >= 2490 && $4 <= 2510 && $7 < 2600);
    printf "cadence %s (median within 10 ms of 2500 ms, largest under 2600 ms)\n", ok ? "holds" : "BROKEN" }'

#!/usr/bin/env bash
# Runs the real varnak binary, window shown, against a simulated Torva board
# with a shortened ping interval and prints its resident memory over time.
#   bench/memory.sh [seconds] [ping interval ms]     (default 600 s, 250 ms)
# The defaults cover 2400 pings, more than an hour of pings at the program's
# 2500 ms. VARNAK_BENCH_POLL_MS is a benchmark knob only; the program pings
# every 2500 ms without it. Memory must stay flat after the first minute.
# VARNAK_BIN runs another binary (e.g. an older build) the same way.
# BENCH_TRAY=1 runs it on an Xvfb display with a tray (trayer) instead of the
# offscreen platform, so the tray icon's blinks are measured too.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
interval=${2:-250}
build=$(realpath -m "${BUILD_DIR:-build}")

if [[ -z ${VARNAK_BIN:-} ]]; then
    scripts/install-deps.sh
    cmake -S . -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim >/dev/null
fi
bin=${VARNAK_BIN:-$build/varnak}

. scripts/lib/simulated.sh
work=$(mktemp -d)
pid=
xpids=()
cleanup() {
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    for p in "${xpids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
simulated_home "$work"
if [[ ${BENCH_TRAY:-0} == 1 ]]; then
    n=90
    while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 >/dev/null 2>&1 &
    xpids+=($!)
    export DISPLAY=":$n" QT_QPA_PLATFORM=xcb
    sleep 1
    trayer --edge top --align right --widthtype pixel --width 200 >/dev/null 2>&1 &
    xpids+=($!)
    sleep 1
fi
ctl=$build/sim/varnak-hidsim
"$ctl" plug torva --serial BENCH0001 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00"

VARNAK_BENCH_POLL_MS=$interval start_simulated_varnak "$bin" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
pid=$VARNAK_PID
echo "varnak (pid $pid), ping interval $interval ms, $seconds s, platform $QT_QPA_PLATFORM"
printf '%8s %8s %10s\n' seconds pings rss_kB
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
pings() { "$ctl" records --op write | grep -c ' 01 01$' || true; }
step=$((seconds / 20)); ((step > 0)) || step=1
first=
for ((t = step; t <= seconds; t += step)); do
    sleep "$step"
    kill -0 "$pid" 2>/dev/null || { echo "varnak ended early"; cat "$work/varnak.log"; exit 1; }
    r=$(rss)
    n=$(pings)
    printf '%8d %8d %10d\n' "$t" "$n" "$r"
    # The reference is the first sample after a minute (start-up, caches filled).
    if [[ -z $first ]] && ((t >= 60)); then first=$r; firstpings=$n; fi
done
last=$(rss)
lastpings=$(pings)
kill "$pid"; wait "$pid" 2>/dev/null || true
"$ctl" pings
awk -v a="$first" -v b="$last" -v p0="$firstpings" -v p1="$lastpings" 'BEGIN {
    d = b - a; n = p1 - p0; per = n > 0 ? d * 1024 / n : 0;
    printf "RSS after the first minute %d kB, at the end %d kB: %+d kB over %d pings (%.1f bytes per ping)\n", a, b, d, n, per;
    printf "memory %s (growth under 1 MB after the first minute)\n", d < 1024 ? "flat" : "GROWING" }'

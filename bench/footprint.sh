#!/usr/bin/env bash
# Resident memory, idle CPU and idle wake-ups of varnak against the minimal
# Qt programs it is compared with, each against a simulated Torva board that
# answers its pings (every 2.5 s, as in use):
#   - varnak --headless                 (QCoreApplication, no display)
#   - bench_minimal_core                (a QCoreApplication with one 2.5 s timer)
#   - varnak, window on the offscreen platform
#   - bench_minimal_tray, offscreen     (a QApplication: one window, a tray icon)
#   - bench_board_pings                 (bench_minimal_core plus the ping exchange
#                                        with the board, the same calls as varnak)
#   - with Xvfb and trayer installed, the last two on an X display with a
#     tray, varnak once more with Qt's OpenGL integration forced on
#     (QT_XCB_GL_INTEGRATION=xcb_glx), which varnak leaves off by itself, and
#     the minimal program once more with it off.
# The simulated board is preloaded into the measured process in place of
# hidapi: its work at each exchange (reading its device file, parsing JSON,
# recording the report) counts in varnak's CPU time and memory. So the
# exchanges are measured alone too (bench_board_pings against
# bench_minimal_core), and varnak's idle CPU is also given without them: what
# the program itself costs beside its board, which with a real board is
# hidapi's and the kernel's work instead.
# Idle CPU: CPU time of all the process's threads (schedstat, nanoseconds)
# over the measured seconds. Wake-ups: voluntary context switches of all its
# threads per second (a thread that slept and was woken); preemptions by
# other programs on a busy machine are left out.
#   bench/footprint.sh [settle seconds] [measured seconds] [rounds]   (default 10, 30, 1)
# With several rounds each program is measured that many times in a row, and
# the median round is given with the range: on a virtual machine a single
# round of idle CPU varies by a fifth or more.
set -euo pipefail
cd "$(dirname "$0")/.."
settle=${1:-10}
window=${2:-30}
rounds=${3:-1}
build=$(realpath -m "${BUILD_DIR:-build}")
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak-desktop varnak_hidsim varnak-hidsim \
    bench_minimal_core bench_minimal_tray bench_board_pings >/dev/null

. scripts/lib/simulated.sh
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
simulated_home "$work"
unset QT_QPA_PLATFORM
tool=$build/sim/varnak-hidsim
simlib=$build/sim/libvarnak_hidsim.so
"$tool" plug torva1 --serial BENCH-0001 --temp 21.5 >/dev/null
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null \
        | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'
}

declare -A rss_of cpu_of

# ratio A B: resident memory of measurement A against B.
ratio() {
    [ -n "${rss_of[$1]:-}" ] && [ -n "${rss_of[$2]:-}" ] || return 0
    awk -v a="${rss_of[$1]}" -v b="${rss_of[$2]}" -v n="$1 / $2" \
        'BEGIN { printf "RSS %-70s %5.2fx (%d / %d KiB)\n", n, a / b, a, b }'
}

# measure NAME ENV... -- COMMAND...: starts it, lets it settle, measures.
measure() {
    local name=$1
    shift
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    env "${envs[@]}" LD_PRELOAD="$simlib" "$@" >"$work/out.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep "$settle"
    if ! kill -0 "$pid" 2>/dev/null; then
        printf '%-44s ended early: %s\n' "$name" "$(tail -n1 "$work/out.log")"
        return
    fi
    local t0 s0 t1 s1 rss threads r cpus=() wakes=()
    for ((r = 0; r < rounds; r++)); do
        t0=$(cpu_ns "$pid") s0=$(switches "$pid")
        sleep "$window"
        t1=$(cpu_ns "$pid") s1=$(switches "$pid")
        cpus+=($((t1 - t0)))
        wakes+=($((s1 - s0)))
    done
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    rss_of[$name]=$rss
    local sorted=($(printf '%s\n' "${cpus[@]}" | sort -n))
    local dt=${sorted[$((rounds / 2))]} lo=${sorted[0]} hi=${sorted[$((rounds - 1))]}
    cpu_of[$name]=$dt
    local ds=$(printf '%s\n' "${wakes[@]}" | sort -n | sed -n "$((rounds / 2 + 1))p")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
    awk -v n="$name" -v rss="$rss" -v dt="$dt" -v ds="$ds" -v w="$window" -v th="$threads" \
        -v lo="$lo" -v hi="$hi" -v rounds="$rounds" \
        'BEGIN { printf "%-44s %8.1f MiB %7.3f %% %7.2f/s %4d", n, rss / 1024, 100 * dt / 1e9 / w, ds / w, th
                 if (rounds > 1) printf "   (%.3f-%.3f %%)", 100 * lo / 1e9 / w, 100 * hi / 1e9 / w
                 printf "\n" }'
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

printf '%-44s %12s %9s %9s %4s\n' program RSS "idle CPU" wake-ups thr
measure "varnak --headless" -- "$build/varnak" --headless
measure "minimal QCoreApplication, 2.5 s timer" -- "$build/bench/bench_minimal_core"
measure "the board exchanges alone, every 2.5 s" -- "$build/bench/bench_board_pings" BENCH-0001
measure "varnak window, offscreen" QT_QPA_PLATFORM=offscreen -- "$build/varnak"
measure "minimal window + tray, offscreen" QT_QPA_PLATFORM=offscreen -- \
    "$build/bench/bench_minimal_tray"

if command -v Xvfb >/dev/null && command -v trayer >/dev/null; then
    n=90
    while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    DISPLAY=":$n" trayer --edge top --align right --widthtype request --height 32 \
        --SetDockType true --transparent false >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    x=(DISPLAY=":$n" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=)
    measure "varnak window + tray, Xvfb" "${x[@]}" -- "$build/varnak"
    measure "varnak window + tray, Xvfb, OpenGL forced" "${x[@]}" QT_XCB_GL_INTEGRATION=xcb_glx -- \
        "$build/varnak"
    measure "minimal window + tray, Xvfb" "${x[@]}" -- "$build/bench/bench_minimal_tray"
    measure "minimal window + tray, Xvfb, no OpenGL" "${x[@]}" QT_XCB_GL_INTEGRATION=none -- \
        "$build/bench/bench_minimal_tray"
else
    echo "(Xvfb or trayer not installed: no X measurements)"
fi
# without_exchanges NAME: idle CPU of measurement NAME less what the board
# exchanges cost on their own.
without_exchanges() {
    local alone="the board exchanges alone, every 2.5 s" floor="minimal QCoreApplication, 2.5 s timer"
    [ -n "${cpu_of[$1]:-}" ] && [ -n "${cpu_of[$alone]:-}" ] && [ -n "${cpu_of[$floor]:-}" ] || return 0
    awk -v n="$1" -v all="${cpu_of[$1]}" -v x=$((cpu_of[$alone] - cpu_of[$floor])) -v w="$window" \
        'BEGIN { printf "CPU %-56s %7.3f %% (exchanges %.3f %%)\n", n " less the exchanges", 100 * (all - x) / 1e9 / w, 100 * x / 1e9 / w }'
}
without_exchanges "varnak --headless"
without_exchanges "varnak window, offscreen"
without_exchanges "varnak window + tray, Xvfb"
ratio "varnak --headless" "minimal QCoreApplication, 2.5 s timer"
ratio "varnak window, offscreen" "minimal window + tray, offscreen"
ratio "varnak window + tray, Xvfb" "minimal window + tray, Xvfb, no OpenGL"
echo "board: $("$tool" pings | awk '{print $2}') pings seen in all"

#!/usr/bin/env bash
# What the health checks cost, side by side with Debian's watchdog daemon
# running the same check in the same minutes:
#   - no check configured (varnak: no health check; the daemon: no test
#     binary, its own 1 s cycle only),
#   - /bin/true every second,
#   - a check that takes 2 s (a script: sleep 2), every second.
# varnak runs --headless with the simulated hidapi and no board, so that no
# ping or scan is counted; the figures are its health thread's own (CPU time
# and voluntary context switches, i.e. wake-ups, from /proc/PID/task/TID) plus
# the CPU of the checks it ran (the process's children). The daemon runs in
# the foreground with --no-action (it opens no /dev/watchdog and reboots
# nothing; every check runs as usual), its Debian defaults otherwise
# (realtime, priority 1); its figures are the whole process's and its
# children's. Checks per second come from the check scripts' own count.
#   bench/health_cost.sh [seconds]     (default 60 per scenario; needs root
#                                       for the daemon, the watchdog package:
#                                       scripts/install-deps.sh --bench)
# Goal: varnak at most 1.5x the daemon's CPU and wake-ups for the same check.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=$(realpath -m "${BUILD_DIR:-build}")
daemon=$(command -v watchdog || echo /usr/sbin/watchdog)
[ -x "$daemon" ] || { echo "the watchdog daemon is not installed: scripts/install-deps.sh --bench" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "the watchdog daemon needs root" >&2; exit 1; }
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim >/dev/null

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
hz=$(getconf CLK_TCK)

# A check that takes 2 s and counts its runs in the file named after it.
for who in varnak daemon; do
    printf '#!/bin/sh\necho >> "%s"\nexec sleep 2\n' "$work/slow-$who.runs" >"$work/slow-$who"
    chmod +x "$work/slow-$who"
done

# sample PID [TID]: "own_cpu_ticks checks_cpu_ticks wakeups" of the thread, or
# of the whole process (all threads); the checks' CPU is that of the
# process's reaped children.
sample() {
    python3 - "$@" <<'PY'
import os, sys
pid = sys.argv[1]; tid = sys.argv[2] if len(sys.argv) > 2 else None
def stat(path):
    s = open(path).read(); f = s[s.rindex(')') + 2:].split()
    return f
def switches(path):
    n = 0
    for line in open(path):
        if line.startswith('voluntary_ctxt_switches'):
            n += int(line.split()[1])
    return n
p = stat(f'/proc/{pid}/stat')
children = int(p[13]) + int(p[14])  # cutime cstime
if tid:
    t = stat(f'/proc/{pid}/task/{tid}/stat')
    cpu = int(t[11]) + int(t[12]); wakes = switches(f'/proc/{pid}/task/{tid}/status')
else:
    cpu = int(p[11]) + int(p[12]); wakes = 0
    for t in os.listdir(f'/proc/{pid}/task'):
        wakes += switches(f'/proc/{pid}/task/{t}/status')
print(cpu, children, wakes)
PY
}
health_tid() {
    for t in /proc/"$1"/task/*; do
        [ "$(cat "$t/comm")" = health ] && { basename "$t"; return 0; }
    done
    return 1
}

# scenario LABEL VARNAK-HEALTH-LINES DAEMON-CONF-LINES RUNS-NAME
scenario() {
    local label=$1 vk=$2 wd=$3 runs=$4
    rm -f "$work"/*.runs
    printf '[Health]\n%b' "$vk" >"$VARNAK_CONF"
    printf 'interval = 1\nlog-dir = %s\n%b' "$work/wdlog" "$wd" >"$work/watchdog.conf"
    mkdir -p "$work/wdlog"
    LD_PRELOAD=$build/sim/libvarnak_hidsim.so "$build/varnak" --headless >"$work/varnak.log" 2>&1 &
    local vpid=$!
    "$daemon" -F -q -c "$work/watchdog.conf" >"$work/daemon.log" 2>&1 &
    local dpid=$!
    pids=("$vpid" "$dpid")
    sleep 3
    local tid
    tid=$(health_tid "$vpid") || { echo "no health thread in varnak" >&2; cat "$work/varnak.log" >&2; exit 1; }
    read -r v0 vc0 vw0 <<<"$(sample "$vpid" "$tid")"
    read -r d0 dc0 dw0 <<<"$(sample "$dpid")"
    rm -f "$work"/*.runs
    sleep "$seconds"
    read -r v1 vc1 vw1 <<<"$(sample "$vpid" "$tid")"
    read -r d1 dc1 dw1 <<<"$(sample "$dpid")"
    local vr=0 dr=0
    [ -z "$runs" ] || { vr=$(cat "$work/$runs-varnak.runs" 2>/dev/null | wc -l); dr=$(cat "$work/$runs-daemon.runs" 2>/dev/null | wc -l); }
    kill "$vpid" "$dpid" 2>/dev/null || true
    wait "$vpid" "$dpid" 2>/dev/null || true
    pids=()
    python3 - "$label" "$seconds" "$hz" "$v0" "$v1" "$vc0" "$vc1" "$vw0" "$vw1" \
        "$d0" "$d1" "$dc0" "$dc1" "$dw0" "$dw1" "$vr" "$dr" <<'PY'
import sys
label, secs, hz = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
v0, v1, vc0, vc1, vw0, vw1, d0, d1, dc0, dc1, dw0, dw1, vr, dr = map(int, sys.argv[4:])
def pct(a, b): return 100.0 * (b - a) / hz / secs
vo, do = pct(v0, v1), pct(d0, d1)
va, da = vo + pct(vc0, vc1), do + pct(dc0, dc1)
vw, dw = (vw1 - vw0) / secs, (dw1 - dw0) / secs
ratio = lambda a, b: f"{a / b:.2f}x" if b > 0 else ("-" if a == 0 else "inf")
runs = f"  checks/s {vr / secs:.2f} / {dr / secs:.2f}" if vr or dr else ""
print(f"{label:<22} own CPU {vo:.3f} % / {do:.3f} % ({ratio(vo, do)})  "
      f"with the checks {va:.3f} % / {da:.3f} % ({ratio(va, da)})  "
      f"wake-ups/s {vw:.2f} / {dw:.2f} ({ratio(vw, dw)}){runs}")
PY
}

echo "health checks, varnak / the watchdog daemon, $seconds s each (CPU ticks of 1/$hz s):"
scenario "no check" "" "" ""
scenario "/bin/true every 1 s" "Command=/bin/true\nInterval=1\nTimeout=5\n" \
    "test-binary = /bin/true\ntest-timeout = 5\n" ""
scenario "2 s check every 1 s" "Command=$work/slow-varnak\nInterval=1\nTimeout=5\n" \
    "test-binary = $work/slow-daemon\ntest-timeout = 5\n" slow

#!/usr/bin/env bash
# What MQTT costs the pings and the web server: varnak --headless of an
# existing build against a simulated Torva, with the web server on, in four
# phases of SECONDS each: MQTT off; on, with a live mosquitto broker (the
# board's temperature changing every 5 s); the broker stopped (SIGSTOP:
# the connection open, nothing answered); the broker gone (every try
# refused).
# Per phase: the board's ping count, median and largest interval, the
# slowest of 4 GET /data a second, and the state messages the broker got.
#   bench/mqtt_cadence.sh [seconds]     (default 30)
# Installs and builds nothing (scripts/install-deps.sh --test brings
# mosquitto; build varnak, varnak_hidsim and varnak-hidsim first).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=$(realpath -m "${BUILD_DIR:-build}")
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "mosquitto is not installed" >&2; exit 1; }
ctl=$build/sim/varnak-hidsim

. scripts/lib/simulated.sh
work=$(mktemp -d)
pid= broker= sub=
cleanup() {
    for p in $sub $pid $broker; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
simulated_home "$work"
"$ctl" plug torva --serial BENCH0001 --temp 23.5 >/dev/null

broker_port=$(free_port)
printf 'user root\npersistence false\nallow_anonymous true\nlistener %s 127.0.0.1\n' \
    "$broker_port" >"$work/mosquitto.conf"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
broker=$!
sleep 0.5

# phase NAME: pings, /data and state messages over $seconds.
phase() {
    local name=$1 slowest=0 t count
    "$ctl" clear >/dev/null
    local before
    before=$(grep -c '/state ' "$work/sub.log" 2>/dev/null || true)
    local end=$((SECONDS + seconds)) next=$((SECONDS + 5)) changes=0
    while [ $SECONDS -lt $end ]; do
        t=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$VARNAK_PORT/data" || echo 9)
        slowest=$(awk -v a="$slowest" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
        # Every 5 s a new temperature, none in the last 3 s (the next ping
        # must still bring it in).
        if [ $SECONDS -ge $next ] && [ $SECONDS -lt $((end - 3)) ]; then
            changes=$((changes + 1))
            "$ctl" set-status torva --temp "$((20 + changes)).5" >/dev/null
            next=$((SECONDS + 5))
        fi
        sleep 0.25
    done
    count=$(grep -c '/state ' "$work/sub.log" 2>/dev/null || true)
    printf '%-34s %s; slowest /data %.1f ms; %d temperature changes, %d state messages\n' \
        "$name" "$("$ctl" pings)" "$(awk -v s="$slowest" 'BEGIN { print s * 1000 }')" \
        "$changes" $((${count:-0} - ${before:-0}))
}

# Phase 1: MQTT off.
start_simulated_server "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.out"
pid=$VARNAK_PID
sleep 3
phase "MQTT off"
kill "$pid"; wait "$pid" 2>/dev/null || true

# Phases 2-4: MQTT on (the same web port).
printf '\n[MQTT]\nHost=127.0.0.1\nPort=%s\n' "$broker_port" >>"$VARNAK_CONF"
if command -v mosquitto_sub >/dev/null; then
    stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'varnak/#' -v >"$work/sub.log" 2>&1 &
    sub=$!
fi
start_simulated_varnak "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.out"
pid=$VARNAK_PID
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$VARNAK_PORT/data" && break; sleep 0.1; done
sleep 3
phase "MQTT on, broker live"
kill -STOP "$broker"
phase "MQTT on, broker stopped (silent)"
kill -CONT "$broker"; kill "$broker"; wait "$broker" 2>/dev/null || true; broker=
phase "MQTT on, broker gone (refused)"
echo "varnak's MQTT lines:"
grep -i mqtt "$work/varnak.out" | sed 's/^/  /' | head -20

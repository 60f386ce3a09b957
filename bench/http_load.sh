#!/usr/bin/env bash
# Load benchmark of the web server in the real varnak binary (not a test).
# Runs wrk against /data and / of varnak, with a simulated Torva board being
# pinged all the while, and against nginx serving the same bytes from static
# files with keep-alive off (varnak closes the connection after every answer
# too). Prints requests per second of both, their ratio, and the largest
# interval between two pings during the load, from the simulated board's
# record: the board resets the computer when pings stop, so it must stay
# within 2600 ms (exit code 1 otherwise).
#   bench/http_load.sh [seconds per run]        (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 8),
# SKIP_BUILD=1 to use the binaries already built.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD_DIR:-build}
connections=${CONNECTIONS:-8}
limit_ms=2600

scripts/install-deps.sh --bench
if [ "${SKIP_BUILD:-0}" != 1 ]; then
    cmake -S . -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim >/dev/null
fi
build=$(cd "$build" && pwd)
for f in "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$build/sim/varnak-hidsim"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 2; }
done

. scripts/lib/simulated.sh

work=$(mktemp -d)
pid=""
nginx_pid=""
cleanup() {
    set +e
    for p in $pid $nginx_pid; do
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

simulated_home "$work"
port=$(free_port)
printf '[HTTP]\nRun=true\nPort=%s\n' "$port" >"$VARNAK_CONF"

ctl=$build/sim/varnak-hidsim
"$ctl" plug torva --serial BENCH0001 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00"

start_simulated_varnak "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
pid=$VARNAK_PID
varnak_url=http://127.0.0.1:$port
for _ in $(seq 100); do
    curl -sf -o /dev/null "$varnak_url/" && break
    kill -0 "$pid" 2>/dev/null || { echo "varnak exited:" >&2; tail "$work/varnak.log" >&2; exit 2; }
    sleep 0.2
done
curl -sf -o /dev/null "$varnak_url/" ||
    { echo "varnak does not serve $varnak_url/:" >&2; tail "$work/varnak.log" >&2; exit 2; }

# nginx serves what varnak answered, byte for byte, one connection per request.
www=$work/www
mkdir -p "$www" "$work/nginx"
curl -sf "$varnak_url/data" >"$www/data"
curl -sf "$varnak_url/" >"$www/index.html"
chmod 755 "$work"
chmod -R a+rX "$www"
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:$nginx_port;
        root $www;
        location = /data { default_type "application/json; charset=utf-8"; }
        location = / { default_type "text/html; charset=utf-8"; try_files /index.html =404; }
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
nginx_url=http://127.0.0.1:$nginx_port
for _ in $(seq 50); do
    curl -sf -o /dev/null "$nginx_url/data" && break
    sleep 0.1
done
cmp -s <(curl -sf "$nginx_url/data") "$www/data" || { echo "nginx does not serve the same /data" >&2; exit 2; }

# varnak closes after every answer without a Connection header, so wrk counts
# one read error per request on it; the rate counts complete answers only.
rps() { # url -> requests per second (and wrk's error lines on stderr)
    local out
    out=$(wrk -t1 -c"$connections" -d"${seconds}s" --latency "$1")
    grep -E "Socket errors|Non-2xx" <<<"$out" | sed "s|^|  $1: |" >&2 || true
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

"$ctl" clear
declare -A result
for target in /data /; do
    result[varnak$target]=$(rps "$varnak_url$target")
    result[nginx$target]=$(rps "$nginx_url$target")
done
pings=$("$ctl" pings)
kill -0 "$pid" 2>/dev/null || { echo "varnak died under load" >&2; exit 1; }

printf '\n%-8s %14s %14s %8s\n' target "varnak req/s" "nginx req/s" ratio
for target in /data /; do
    v=${result[varnak$target]} n=${result[nginx$target]}
    printf '%-8s %14s %14s %8s\n' "$target" "$v" "$n" "$(awk -v v="$v" -v n="$n" 'BEGIN { printf "%.2f", (n > 0 ? v / n : 0) }')"
done
echo
echo "simulated board during the load: $pings"
largest=$(awk '{for (i = 1; i < NF; i++) if ($i == "largest") print $(i + 1)}' <<<"$pings")
if [ -z "$largest" ]; then
    echo "no ping intervals recorded" >&2
    exit 1
fi
if awk -v l="$largest" -v m="$limit_ms" 'BEGIN { exit !(l <= m) }'; then
    echo "ping cadence held: largest interval $largest ms <= $limit_ms ms"
else
    echo "ping cadence broken: largest interval $largest ms > $limit_ms ms"
    exit 1
fi

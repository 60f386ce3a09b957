#!/usr/bin/env bash
# Load benchmark of the web server in the real varnak binary (not a test).
# wrk (two threads, 32 connections) runs against /data and / of varnak, with a
# simulated Torva board being pinged all the while, and against nginx serving
# the same bytes from static files with keep-alive off (varnak closes the
# connection after every answer too). The page's answer carries no
# Content-Length and ends with the close; nginx sends its copy framed the same
# way (no Content-Length, closed after the body), because wrk opens a second
# connection for every close-delimited answer and so loads a server more per
# answer than with a Content-Length. The row "/ nginx+CL" compares with
# nginx's ordinary static answer (with Content-Length) too, for reference.
# Runs alternate between the two servers,
# RUNS of each per target; printed are the median and range of requests per
# second, and the CPU time each server spent per request (from /proc), with
# varnak's figures relative to nginx's. Last, the largest interval between two
# pings during the load, from the simulated board's record: the board resets
# the computer when pings stop, so it must stay within 2600 ms (exit code 1
# otherwise).
#   bench/http_load.sh [seconds per run]        (default 10)
# Environment: BUILD_DIR (default build): an existing build with varnak and
# the simulated board (nothing is built or installed here; the tools come
# from scripts/install-deps.sh --bench); CONNECTIONS (default 32); RUNS
# (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD_DIR:-build}
connections=${CONNECTIONS:-32}
runs=${RUNS:-3}
limit_ms=2600

for tool in wrk nginx curl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh --bench" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
for f in "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$build/sim/varnak-hidsim"; do
    [ -e "$f" ] || { echo "missing $f (build varnak, varnak_hidsim and varnak-hidsim first)" >&2; exit 2; }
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
ctl=$build/sim/varnak-hidsim
"$ctl" plug torva --serial BENCH0001 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00"

start_simulated_server "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log" ||
    { echo "varnak does not serve its status page:" >&2; tail "$work/varnak.log" >&2; exit 2; }
pid=$VARNAK_PID
varnak_url=http://127.0.0.1:$VARNAK_PORT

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
        # Close-delimited like varnak's page: the SSI filter drops the
        # Content-Length (the page has no SSI commands), and without chunked
        # encoding nginx then ends the body with the close.
        location = / {
            default_type "text/html; charset=utf-8";
            ssi on;
            chunked_transfer_encoding off;
            try_files /index.html =404;
        }
        location = /index.html { default_type "text/html; charset=utf-8"; }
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
cmp -s <(curl -sf "$nginx_url/") "$www/index.html" || { echo "nginx does not serve the same /" >&2; exit 2; }
cmp -s <(curl -sf "$nginx_url/index.html") "$www/index.html" || { echo "nginx does not serve the same /index.html" >&2; exit 2; }
curl -sfI "$nginx_url/" | grep -qi '^content-length' &&
    { echo "nginx's / carries a Content-Length, unlike varnak's" >&2; exit 2; }

# CPU time (clock ticks, user and system) of a process and its children
# (nginx's worker).
hz=$(getconf CLK_TCK)
cpu_ticks() {
    local total=0 p
    for p in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
        [ -r "/proc/$p/stat" ] || continue
        # Fields after the command name, which is in parentheses.
        total=$((total + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
    done
    echo "$total"
}

# One wrk run: prints "requests/s microseconds-of-CPU-per-request". varnak
# closes after every answer without a Connection header, so wrk counts one
# read error per request on it; both figures count complete answers only.
run() { # server-pid url seconds
    local before after out requests rate
    before=$(cpu_ticks "$1")
    out=$(wrk -t2 -c"$connections" -d"$3s" "$2")
    after=$(cpu_ticks "$1")
    grep -E "Non-2xx|timeout [1-9]" <<<"$out" | sed "s|^|  $2: |" >&2 || true
    requests=$(awk '/ requests in / {print $1}' <<<"$out")
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    awk -v r="$rate" -v n="$requests" -v t=$((after - before)) -v hz="$hz" \
        'BEGIN { printf "%s %.1f\n", r, (n > 0 ? t * 1e6 / hz / n : 0) }'
}

# "median [min-max]" of numbers
summary() {
    sort -g | awk '{ v[NR] = $1 } END { printf "%s [%s-%s]", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
median() {
    sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

"$ctl" clear
printf '%-12s %-26s %-26s %6s %16s %16s %6s\n' target "varnak req/s" "nginx req/s" ratio \
    "varnak CPU us/req" "nginx CPU us/req" ratio
# label, varnak's path, nginx's path
for row in "/data /data /data" "/ / /" "/ nginx+CL / /index.html"; do
    read -r -a cols <<<"$row"
    target=${cols[0]} vpath=${cols[-2]} npath=${cols[-1]}
    [ "${#cols[@]}" -gt 3 ] && target="${cols[0]} ${cols[1]}"
    # Warm both up, then alternate.
    run "$pid" "$varnak_url$vpath" 2 >/dev/null
    run "$nginx_pid" "$nginx_url$npath" 2 >/dev/null
    : >"$work/v" && : >"$work/n"
    for _ in $(seq "$runs"); do
        run "$pid" "$varnak_url$vpath" "$seconds" >>"$work/v"
        run "$nginx_pid" "$nginx_url$npath" "$seconds" >>"$work/n"
    done
    vr=$(awk '{print $1}' "$work/v" | median) nr=$(awk '{print $1}' "$work/n" | median)
    vc=$(awk '{print $2}' "$work/v" | median) nc=$(awk '{print $2}' "$work/n" | median)
    printf '%-12s %-26s %-26s %6s %16s %16s %6s\n' "$target" \
        "$(awk '{print $1}' "$work/v" | summary)" "$(awk '{print $1}' "$work/n" | summary)" \
        "$(awk -v v="$vr" -v n="$nr" 'BEGIN { printf "%.2fx", (n > 0 ? v / n : 0) }')" \
        "$(awk '{print $2}' "$work/v" | summary)" "$(awk '{print $2}' "$work/n" | summary)" \
        "$(awk -v v="$vc" -v n="$nc" 'BEGIN { printf "%.2fx", (n > 0 ? v / n : 0) }')"
done
pings=$("$ctl" pings)
kill -0 "$pid" 2>/dev/null || { echo "varnak died under load" >&2; exit 1; }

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

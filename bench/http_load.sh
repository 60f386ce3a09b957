#!/usr/bin/env bash
# Load benchmark of the web server in the real varnak binary (not a test),
# run headless as on a server (`varnak --headless`), with a simulated Torva
# board being pinged all the while, beside nginx serving the same bytes from
# static files with keep-alive off (varnak closes the connection after every
# answer too).
#
# 1. CPU (after the memory part): wrk (two threads) against /data, /, /api/v1/status and /metrics
#    with 8 and 32 connections (CONNECTIONS). The page's answer carries no
#    Content-Length and ends with the close; nginx sends its copy framed the
#    same way (no Content-Length, closed after the body), because wrk opens a
#    second connection for every close-delimited answer and so loads a server
#    more per answer than with a Content-Length. The row "/ nginx+CL"
#    compares with nginx's ordinary static answer (with Content-Length) too,
#    for reference. Runs alternate between the two servers, RUNS of each per
#    target; printed are the median and range of requests per second, and the
#    CPU time each server spent per request (from /proc), with varnak's
#    figures relative to nginx's.
# 2. Memory (measured first, on a fresh process): per path, the resident size
#    idle, its peak during MEM_SECONDS of
#    wrk with 256 connections (MEM_CONNECTIONS), and 10 s after the load
#    ended, of both servers (nginx: master and worker together). Goal for
#    varnak: peak at most 1.5x its idle figure, after the load within 10 %.
# 3. The largest interval between two pings during all of it, from the
#    simulated board's record: the board resets the computer when pings
#    stop, so it must stay within 2600 ms (exit code 1 otherwise).
#   bench/http_load.sh [seconds per run]        (default 10)
# Environment: BUILD_DIR (default build): an existing build with varnak and
# the simulated board (nothing is built or installed here; the tools come
# from scripts/install-deps.sh --bench); CONNECTIONS (default "8 32"); RUNS
# (default 3); MEM_CONNECTIONS (default 256); MEM_SECONDS (default 10);
# PATHS (default "/data / /api/v1/status /metrics"); SKIP_CPU=1 or
# SKIP_MEMORY=1 leave out a part.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD_DIR:-build}
connection_counts=${CONNECTIONS:-8 32}
runs=${RUNS:-3}
mem_connections=${MEM_CONNECTIONS:-256}
mem_seconds=${MEM_SECONDS:-10}
paths=${PATHS:-/data / /api/v1/status /metrics}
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

# varnak as the system service runs it.
VARNAK_ARGS=--headless start_simulated_server "$build/varnak" "$build/sim/libvarnak_hidsim.so" \
    "$work/varnak.log" ||
    { echo "varnak does not serve its status page:" >&2; tail "$work/varnak.log" >&2; exit 2; }
pid=$VARNAK_PID
varnak_url=http://127.0.0.1:$VARNAK_PORT

# nginx serves what varnak answered, byte for byte, one connection per request.
www=$work/www
mkdir -p "$www" "$work/nginx"
curl -sf "$varnak_url/data" >"$www/data"
curl -sf "$varnak_url/" >"$www/index.html"
mkdir -p "$www/api/v1"
curl -sf "$varnak_url/api/v1/status" >"$www/api/v1/status"
curl -sf "$varnak_url/metrics" >"$www/metrics"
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
        location = /api/v1/status { default_type "application/json; charset=utf-8"; }
        location = /metrics { default_type "text/plain; version=0.0.4; charset=utf-8"; }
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
for f in data api/v1/status metrics; do
    cmp -s <(curl -sf "$nginx_url/$f") "$www/$f" || { echo "nginx does not serve the same /$f" >&2; exit 2; }
done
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

# Resident size in kB of a process and its children (nginx's worker).
rss_kb() {
    local total=0 p
    for p in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
        [ -r "/proc/$p/status" ] || continue
        total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status")))
    done
    echo "$total"
}

# memory server-pid url: "idle peak after" in kB; the peak sampled every
# 0.2 s while wrk runs MEM_SECONDS with MEM_CONNECTIONS connections, "after"
# 10 s after it ended.
memory() {
    local idle peak now after wrk_pid
    idle=$(rss_kb "$1")
    peak=$idle
    wrk -t2 -c"$mem_connections" -d"${mem_seconds}s" "$2" >/dev/null 2>&1 &
    wrk_pid=$!
    while kill -0 "$wrk_pid" 2>/dev/null; do
        now=$(rss_kb "$1")
        [ "$now" -gt "$peak" ] && peak=$now
        sleep 0.2
    done
    wait "$wrk_pid" || true
    sleep 10
    after=$(rss_kb "$1")
    echo "$idle $peak $after"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

"$ctl" clear
if [ "${SKIP_MEMORY:-0}" != 1 ]; then
    # The idle figures: after one request of each path (what is built once
    # is built), before any load.
    for path in $paths; do
        curl -s -o /dev/null "$varnak_url$path"
        curl -s -o /dev/null "$nginx_url$path"
    done
    sleep 1
    varnak_idle=$(rss_kb "$pid") nginx_idle=$(rss_kb "$nginx_pid")
    echo "resident MiB, wrk -c$mem_connections for ${mem_seconds} s per path, then 10 s idle"
    printf '%-16s %8s %8s %7s %8s %7s   %8s %8s %8s\n' path "idle" "peak" ratio "after" ratio \
        "nginx idle" "peak" "after"
    for path in $paths; do
        npath=$path
        read -r _ vp va <<<"$(memory "$pid" "$varnak_url$path")"
        read -r _ np na <<<"$(memory "$nginx_pid" "$nginx_url$npath")"
        vi=$varnak_idle ni=$nginx_idle
        printf '%-16s %8s %8s %6sx %8s %6sx   %8s %8s %8s\n' "$path" "$(mib "$vi")" "$(mib "$vp")" \
            "$(awk -v p="$vp" -v i="$vi" 'BEGIN { printf "%.2f", p / i }')" "$(mib "$va")" \
            "$(awk -v a="$va" -v i="$vi" 'BEGIN { printf "%.2f", a / i }')" \
            "$(mib "$ni")" "$(mib "$np")" "$(mib "$na")"
    done
    echo
fi
if [ "${SKIP_CPU:-0}" != 1 ]; then
    printf '%-20s %-26s %-26s %6s %16s %16s %6s\n' target "varnak req/s" "nginx req/s" ratio \
        "varnak CPU us/req" "nginx CPU us/req" ratio
    for connections in $connection_counts; do
        # label, varnak's path, nginx's path
        rows=()
        for path in $paths; do
            if [ "$path" = / ]; then
                rows+=("/ / /" "/ nginx+CL / /index.html")
            else
                rows+=("$path $path $path")
            fi
        done
        for row in "${rows[@]}"; do
            read -r -a cols <<<"$row"
            target=${cols[0]} vpath=${cols[-2]} npath=${cols[-1]}
            [ "${#cols[@]}" -gt 3 ] && target="${cols[0]} ${cols[1]}"
            target="$target c$connections"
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
            printf '%-20s %-26s %-26s %6s %16s %16s %6s\n' "$target" \
                "$(awk '{print $1}' "$work/v" | summary)" "$(awk '{print $1}' "$work/n" | summary)" \
                "$(awk -v v="$vr" -v n="$nr" 'BEGIN { printf "%.2fx", (n > 0 ? v / n : 0) }')" \
                "$(awk '{print $2}' "$work/v" | summary)" "$(awk '{print $2}' "$work/n" | summary)" \
                "$(awk -v v="$vc" -v n="$nc" 'BEGIN { printf "%.2fx", (n > 0 ? v / n : 0) }')"
        done
    done
fi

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

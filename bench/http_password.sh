#!/usr/bin/env bash
# Cost of the web server's action password in the real varnak binary (not a
# test), against a simulated Torva board that is pinged all the while.
#  1. One password check: a form post with a wrong password and one without
#     any get the same 401 answer; only the first is checked (PBKDF2 on the
#     GUI thread). Their difference in answer time is the check. Posts come
#     from changing loopback addresses, slowly enough that no peer has to
#     wait and the check budget never runs dry.
#  2. A flood of wrong passwords from many loopback addresses at once: how
#     many were checked (401) or refused unchecked (429), the slowest answer
#     to GET /data meanwhile, and the largest interval between two pings (the
#     board resets the computer when pings stop: it must stay within
#     2600 ms, exit code 1 otherwise).
#   bench/http_password.sh [flood seconds]        (default 20)
# Environment: BUILD_DIR (default build), SAMPLES (default 40),
# FLOODERS (parallel flooding connections, default 16).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${BUILD_DIR:-build}
samples=${SAMPLES:-40}
flooders=${FLOODERS:-16}
limit_ms=2600

build=$(cd "$build" && pwd)
for f in "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$build/sim/varnak-hidsim"; do
    [ -e "$f" ] || { echo "missing $f (build varnak, varnak_hidsim and varnak-hidsim first)" >&2; exit 2; }
done
. scripts/lib/simulated.sh

work=$(mktemp -d)
pid=""
cleanup() {
    set +e
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

simulated_home "$work"
ctl=$build/sim/varnak-hidsim
"$ctl" plug torva --serial BENCH0002 >/dev/null
iterations=$(sed -n 's/^constexpr int kIterations = \([0-9]*\);.*/\1/p' http/password.h)
# The stored form, made the way the README shows for machines without a desktop.
hash=$(python3 -c '
import base64, hashlib, os, sys
salt = os.urandom(16)
dk = hashlib.pbkdf2_hmac("sha256", b"bench-secret", salt, int(sys.argv[1]))
print("pbkdf2-sha256$%s$%s$%s" % (sys.argv[1], base64.b64encode(salt).decode(), base64.b64encode(dk).decode()))
' "$iterations")
# A free port first (start_simulated_server), then the same settings with
# the password (in the [HTTP] section, which simulated_config ends with).
start_simulated_server "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log" ||
    { echo "varnak does not serve its status page:" >&2; tail "$work/varnak.log" >&2; exit 2; }
kill "$VARNAK_PID" && wait "$VARNAK_PID" 2>/dev/null || true
simulated_config "$VARNAK_PORT"
printf 'Password=%s\n' "$hash" >>"$VARNAK_CONF"
start_simulated_varnak "$build/varnak" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
pid=$VARNAK_PID
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$VARNAK_PORT/data" && break
    sleep 0.1
done
"$ctl" clear

python3 - "$VARNAK_PORT" "$samples" "$seconds" "$flooders" "$iterations" <<'PY'
import base64, socket, statistics, sys, threading, time

port, samples, seconds, flooders, iterations = (int(a) for a in sys.argv[1:])

def post(source, authorization=None, timeout=30):
    """One form post from a loopback source address: (status, seconds)."""
    head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
    if authorization:
        head += "Authorization: Basic %s\r\n" % base64.b64encode(authorization).decode()
    request = (head + "Content-Length: 6\r\n\r\nping=1").encode()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    started = time.perf_counter()
    s.sendall(request)
    answer = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
    took = time.perf_counter() - started
    s.close()
    return int(answer.split(b" ", 2)[1]) if answer else 0, took

def get_data():
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    started = time.perf_counter()
    s.sendall(b"GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    while s.recv(65536):
        pass
    s.close()
    return time.perf_counter() - started

# 1. One check. Each wrong password from its own address, at 4 a second.
checked, unchecked = [], []
for i in range(samples):
    source = "127.0.%d.%d" % (1 + i // 200, 2 + i % 200)
    status, took = post(source, b"admin:wrong-guess")
    assert status == 401, status
    checked.append(took)
    status, took = post(source)
    assert status == 401, status
    unchecked.append(took)
    time.sleep(0.25)
check_ms = (statistics.median(checked) - statistics.median(unchecked)) * 1000
print("PBKDF2-SHA256 with %d iterations, one check on the GUI thread:" % iterations)
print("  answer with a wrong password   median %.1f ms  [%.1f-%.1f]" % (
    statistics.median(checked) * 1000, min(checked) * 1000, max(checked) * 1000))
print("  answer without a password      median %.1f ms  [%.1f-%.1f]" % (
    statistics.median(unchecked) * 1000, min(unchecked) * 1000, max(unchecked) * 1000))
print("  one check                      %.1f ms" % check_ms)

# 2. The flood.
time.sleep(2)  # the check budget refills
counts = {}
lock = threading.Lock()
stop = time.monotonic() + seconds
def flood(n):
    i = 0
    while time.monotonic() < stop:
        source = "127.%d.%d.%d" % (10 + n, (i // 250) % 250, 2 + i % 250)
        i += 1
        try:
            status, _ = post(source, b"admin:guess-%d" % i, timeout=10)
        except OSError:
            status = "error"
        with lock:
            counts[status] = counts.get(status, 0) + 1
threads = [threading.Thread(target=flood, args=(n,)) for n in range(flooders)]
for t in threads:
    t.start()
slowest = 0.0
reads = 0
while time.monotonic() < stop:
    slowest = max(slowest, get_data())
    reads += 1
    time.sleep(0.05)
for t in threads:
    t.join()
total = sum(v for v in counts.values())
print("flood of wrong passwords, %d connections from changing addresses, %d s:" % (
    flooders, seconds))
print("  posts %d (%.0f/s): checked and refused (401) %d, refused unchecked (429) %d, other %s" % (
    total, total / seconds, counts.get(401, 0), counts.get(429, 0),
    {k: v for k, v in counts.items() if k not in (401, 429)} or 0))
print("  checks per second %.1f; GUI thread busy with checks ~%.0f %%" % (
    counts.get(401, 0) / seconds, counts.get(401, 0) / seconds * check_ms / 10))
print("  GET /data meanwhile: %d reads, slowest %.1f ms" % (reads, slowest * 1000))
PY

pings=$("$ctl" pings)
kill -0 "$pid" 2>/dev/null || { echo "varnak died under the flood" >&2; exit 1; }
echo "simulated board: $pings"
largest=$(awk '{for (i = 1; i < NF; i++) if ($i == "largest") print $(i + 1)}' <<<"$pings")
[ -n "$largest" ] || { echo "no ping intervals recorded" >&2; exit 1; }
if awk -v l="$largest" -v m="$limit_ms" 'BEGIN { exit !(l <= m) }'; then
    echo "ping cadence held: largest interval $largest ms <= $limit_ms ms"
else
    echo "ping cadence broken: largest interval $largest ms > $limit_ms ms"
    exit 1
fi

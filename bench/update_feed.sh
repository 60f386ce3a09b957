#!/usr/bin/env bash
# Runs the real varnak binary against a simulated Torva board with its update
# feed on a local server that answers with a hostile feed, and prints what
# the automatic update check (30 s after start) costs the program: how long
# the server's connection stayed open, the largest interval between two
# pings, the slowest answer of the web server's /data, and varnak's resident
# memory before the check, at its highest and at the end.
#   bench/update_feed.sh CASE [seconds after the check]    (default 40 s)
# CASE is one of
#   attributes  1,048,571 bytes whose one element carries 149,336 attributes
#   announced   headers announcing 100 MB, then no body at all
#   gzip        gzip-encoded (whatever the request asks): 1 MB packed,
#               1000 MiB unpacked
#   slow        within every bound but slow to parse: 13 nested elements
#               declaring 64 namespaces each, then leaves of 64 prefixed
#               attributes up to 1 MiB (parsed off the GUI thread)
# The pings must keep their 2500 ms (largest interval under 2600 ms) and
# /data must answer throughout. VARNAK_BIN runs another binary (e.g. an older
# build) the same way; BUILD_DIR (default build) is an existing build with
# the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
case=${1:?usage: bench/update_feed.sh attributes|announced|gzip|slow [seconds]}
seconds=${2:-40}
build=$(realpath -m "${BUILD_DIR:-build}")
bin=${VARNAK_BIN:-$build/varnak}
ctl=$build/sim/varnak-hidsim

. scripts/lib/simulated.sh
work=$(mktemp -d)
pid=
spid=
cleanup() {
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    kill "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
simulated_home "$work"

# The feed server: one answer per connection, its times in $work/feed.log.
feedport=$(free_port)
python3 - "$case" "$feedport" "$work/feed.log" <<'EOF' &
import socket, sys, time, zlib
case, port, log = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "w", buffering=1)
head = (b'<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" '
        b'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>')
tail = b'</channel></rss>'
if case == "attributes":
    letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    def name(i):
        s = b""
        while True:
            s = letters[i % 52:i % 52 + 1] + s
            i //= 52
            if i == 0:
                return s
    parts, i = [], 0
    size = len(head) + len(tail) + len(b"<item></item>")
    while True:
        a = b" " + name(i) + b'=""'
        if size + len(a) > 1048571:
            break
        parts.append(a); size += len(a); i += 1
    body = head + b"<item" + b"".join(parts) + b"></item>" + tail
    body += b" " * (1048571 - len(body))
    log.write("feed %d bytes, %d attributes\n" % (len(body), i))
elif case == "slow":
    body = head + b'<item><enclosure sparkle:version="9.0.0"/></item>'
    for d in range(13):
        body += b"<n" + b"".join(b' xmlns:p%d_%d="urn:%d"' % (d, i, i) for i in range(64)) + b">"
    leaf = b"<e" + b"".join(b' p0_%d:x=""' % i for i in range(64)) + b"/>"
    closing = b"</n>" * 13 + tail
    n = (1048000 - len(body) - len(closing)) // len(leaf)
    body += leaf * n + closing
    log.write("feed %d bytes, %d leaves of 64 prefixed attributes\n" % (len(body), n))
elif case == "gzip":
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b" " * (1 << 20)
    out = [z.compress(head)]
    for _ in range(1000):
        out.append(z.compress(chunk))
    out.append(z.compress(tail)); out.append(z.flush())
    body = b"".join(out)
    log.write("feed %d bytes packed, 1000 MiB unpacked\n" % len(body))
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port)); s.listen(4)
while True:
    c, _ = s.accept()
    t0 = time.monotonic()
    req = b""
    while b"\r\n\r\n" not in req:
        d = c.recv(4096)
        if not d:
            break
        req += d
    enc = [l for l in req.split(b"\r\n") if l.lower().startswith(b"accept-encoding")]
    log.write("request, %s\n" % (enc[0].decode() if enc else "no Accept-Encoding"))
    try:
        if case == "announced":
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                      b"Content-Length: 100000000\r\n\r\n")
        else:
            extra = b"Content-Encoding: gzip\r\n" if case == "gzip" else b""
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n" + extra +
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        c.settimeout(600)
        while c.recv(65536):
            pass
    except OSError:
        pass
    log.write("connection open %.1f s\n" % (time.monotonic() - t0))
    c.close()
EOF
spid=$!

"$ctl" plug torva --serial BENCH0001 --ver "1.2U 0123456789A" \
    --status "04 01 00 03 17 88 13 00 00 00 00 00 00 00 00 00 00"
VARNAK_PORT=$(free_port)
simulated_config "$VARNAK_PORT"
# A check long ago: the automatic one comes 30 s after start.
printf '\n[Update]\nURL=http://127.0.0.1:%s/appcast.xml\nLastCheck=2020-01-01T00:00:00\n' \
    "$feedport" >>"$VARNAK_CONF"
start_simulated_varnak "$bin" "$build/sim/libvarnak_hidsim.so" "$work/varnak.log"
pid=$VARNAK_PID
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$VARNAK_PORT/data" && break
    sleep 0.1
done
rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status"; }

sleep 25
before=$(rss)
peak=$before
slowest=0
end=$((SECONDS + 5 + seconds))
while ((SECONDS < end)); do
    t=$(curl -s -o /dev/null -m 10 -w '%{time_total}' "http://127.0.0.1:$VARNAK_PORT/data" || echo 10)
    slowest=$(awk -v a="$slowest" -v b="$t" 'BEGIN { print (b > a) ? b : a }')
    m=$(rss)
    ((m > peak)) && peak=$m
    sleep 0.5
done
after=$(rss)
now=$(python3 -c 'import time; print(int(time.monotonic() * 1e6))')
kill "$pid"; wait "$pid" 2>/dev/null || true
sleep 0.5

cat "$work/feed.log"
# The ping writes in the simulated board's record, and the time since the
# last one until the end: a GUI thread still stuck at the end counts too.
awk -v now="$now" '$3 == "write" && $5 == "01" && $6 == "01" {
        if (last) { gap = $1 - last; if (gap > largest) largest = gap }
        last = $1; n++ }
    END { if (now - last > largest) largest = now - last
          printf "pings %d, largest interval %.0f ms\n", n, largest / 1000
          printf "cadence %s (largest interval under 2600 ms)\n", largest < 2600000 ? "holds" : "BROKEN"
          exit largest >= 2600000 }' "$VARNAK_SIM_DIR/record.log" || status=1
printf 'slowest /data %.2f s\n' "$slowest"
echo "memory MB: before the check $before, highest $peak, at the end $after"
exit "${status:-0}"

#!/usr/bin/env bash
# The web server of varnak --headless keeps trying to listen, with back-off,
# while its address is not there yet or its port is taken, and tells its
# state in systemd's STATUS= and the journal:
#   in-use   another program holds the port, then lets it go;
#   appears  "HTTP/Address" ::1 in a network namespace of the test's own
#            whose loopback is still down (no ::1 yet), brought up later,
#            as a network that comes up after the service.
# The pings go on all the while.
#   service_listen_retry.sh <varnak> <simlib> <varnak-hidsim> in-use|appears
set -euo pipefail
varnak=$1 simlib=$2 tool=$3 case=$4
here=$(dirname "$0")
. "$here/../../scripts/lib/simulated_test.sh"
simulated_test
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE

"$tool" plug torva1 --serial RETRY-0001 >/dev/null
port=$(free_port)
logdir=$work/log
mkdir -p "$logdir"
notify=$work/notify.log
"$here/notify_collect.py" "$work/notify" "$notify" &
helpers+=($!)
for _ in $(seq 50); do [ -S "$work/notify" ] && break; sleep 0.1; done

# The commands that run where varnak does (in the namespace, for appears).
ns=()
case $case in
in-use)
    address=127.0.0.1 url=http://127.0.0.1:$port/
    python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); time.sleep(3600)' "$port" &
    holder=$!
    helpers+=($holder)
    for _ in $(seq 100); do (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
    (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null || fail "the port holder does not listen"
    ;;
appears)
    address=::1 url=http://[::1]:$port/
    # A namespace of its own, its loopback down: ::1 is not there.
    unshare -n sleep 3600 &
    nspid=$!
    helpers+=($nspid)
    sleep 0.3
    nsenter -t "$nspid" -n true 2>/dev/null || { echo "SKIP: no network namespace here"; exit 77; }
    ns=(nsenter -t "$nspid" -n)
    ;;
esac
printf '[HTTP]\nRun=true\nAddress=%s\nPort=%s\n[System]\nLogEnabled=true\nLogTimestamp=false\nLogDirectory=%s\n' \
    "$address" "$port" "$logdir" >"$VARNAK_CONF"

"${ns[@]}" env NOTIFY_SOCKET="$work/notify" LD_PRELOAD="$simlib" "$varnak" --headless >"$work/varnak.out" 2>&1 &
pid=$!
wait_for_pings "$tool" "$pid" 1 || fail "no ping"
for _ in $(seq 50); do grep -q 'STATUS=.*web server not listening' "$notify" && break; sleep 0.1; done
grep -q "STATUS=.*RETRY-0001.*; web server not listening: Unable to start the server at .*$port" "$notify" ||
    fail "STATUS does not say the web server is not listening: $(cat "$notify")"
grep -q "Web server not listening" "$logdir/varnak.log" || fail "the journal does not say it: $(cat "$logdir/varnak.log")"

# Some tries fail (1 s, 2 s, ...); then the address comes.
sleep 3.5
case $case in
in-use) kill "$holder"; wait "$holder" 2>/dev/null || true ;;
appears) "${ns[@]}" ip link set lo up ;;
esac
since=$(date +%s%N)
ok=
for _ in $(seq 150); do
    "${ns[@]}" curl -sf -g -o /dev/null "$url" && { ok=1; break; }
    sleep 0.1
done
[ -n "$ok" ] || fail "$url does not answer 15 s after the address came"
took=$((($(date +%s%N) - since) / 1000000))
# The next try comes within the back-off's wait then (4 s after three).
[ "$took" -lt 9000 ] || fail "listening only $took ms after the address came"
where=$address:$port
[ "$address" = ::1 ] && where="[::1]:$port"
for _ in $(seq 30); do grep -qF "web server listening on $where" "$notify" && break; sleep 0.1; done
grep -qF "STATUS=Torva RETRY-0001 answers; web server listening on $where" "$notify" ||
    fail "STATUS does not say where it listens: $(grep STATUS "$notify")"
grep -qF "Web server listening on $where" "$logdir/varnak.log" || fail "journal: $(cat "$logdir/varnak.log")"

# The pings kept their cadence.
largest=$("$tool" pings | awk '{print $7}')
awk -v l="$largest" 'BEGIN { exit !(l < 3000) }' || fail "a ping gap of $largest ms"
kill "$pid"
wait "$pid" || fail "exit code $?"
pid=
echo "listen retry ($case): listening $took ms after the address came, largest ping gap $largest ms"

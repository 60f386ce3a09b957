#!/usr/bin/env bash
# SIGHUP reloads varnak --headless the way the units' ExecReload= asks it:
# the settings file, owned by root and only readable by the program (as in
# the system service; without root: a file and folder without write
# permission), is never written to, and each reload takes what changed:
# the web server starts, moves and stops (HTTP), the journal's settings
# (System), the health checks' interval (Health); a journal line says what
# changed. SIGUSR1 and SIGUSR2 are ignored. The pings never pause.
#   service_reload.sh <varnak> <simlib> <varnak-hidsim>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"
simulated_test
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE

"$tool" plug torva1 --serial RELOAD-0001 >/dev/null
logdir=$work/log
mkdir -p "$logdir"
conf_dir=$(dirname "$VARNAK_CONF")
write_conf() {
    chmod u+w "$conf_dir" "$VARNAK_CONF" 2>/dev/null || true
    printf '%s' "$1" >"$VARNAK_CONF.new"
    mv "$VARNAK_CONF.new" "$VARNAK_CONF"
    [ "$(id -u)" = 0 ] || chmod a-w "$VARNAK_CONF" "$conf_dir"
}
base=$(printf '[System]\nLogEnabled=true\nLogTimestamp=false\nLogDirectory=%s\n[Health]\nCommand=/bin/true\nInterval=86400\n' "$logdir")
write_conf "$base"
run=()
if [ "$(id -u)" = 0 ]; then
    # As the system service: another user than the file's owner.
    chmod 755 "$work" "$work/home" "$XDG_CONFIG_HOME" "$conf_dir"
    chmod 644 "$VARNAK_CONF"
    chmod -R a+rwX "$VARNAK_SIM_DIR"
    chmod 777 "$logdir"
    chown nobody "$XDG_RUNTIME_DIR"
    run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
before=$(sha256sum <"$VARNAK_CONF")

"${run[@]}" env LD_PRELOAD="$simlib" "$varnak" --headless >"$work/varnak.out" 2>&1 &
pid=$!
wait_for_pings "$tool" "$pid" 2 || fail "no ping"
"$tool" clear
[ "$(sha256sum <"$VARNAK_CONF")" = "$before" ] || fail "the headless start wrote into the settings: $(cat "$VARNAK_CONF")"

journal() { cat "$logdir/varnak.log" 2>/dev/null; }
# reload TEXT: sends SIGHUP and waits for a journal line with TEXT.
reload() {
    local n
    n=$(journal | grep -c 'Settings reloaded' || true)
    kill -HUP "$pid"
    for _ in $(seq 50); do
        [ "$(journal | grep -c 'Settings reloaded' || true)" -gt "$n" ] && break
        sleep 0.1
    done
    journal | grep 'Settings reloaded' | tail -1 | grep -qF "$1" ||
        fail "after SIGHUP the journal does not say '$1': $(journal | tail -3)"
}
answers() { curl -sf -o /dev/null "http://127.0.0.1:$1/"; }

# Nothing changed.
reload "Settings reloaded: nothing changed"

# HTTP: the web server starts on its port.
port=$(free_port)
write_conf "$base$(printf '\n[HTTP]\nRun=true\nPort=%s\n' "$port")"
reload "HTTP/Port (unset) -> $port, HTTP/Run (unset) -> true"
for _ in $(seq 50); do answers "$port" && break; sleep 0.1; done
answers "$port" || fail "no web server on $port after the reload"
grep -q "Web server listening on all interfaces, port $port" <(journal) || fail "journal: $(journal | tail -3)"

# HTTP: it moves to another port, then stops; a password is changed
# without its value being written out.
port2=$(free_port)
write_conf "$base$(printf '\n[HTTP]\nRun=true\nPort=%s\nPassword=pbkdf2-sha256$1000$c2FsdA==$SECRETVALUE\n' "$port2")"
reload "HTTP/Password changed, HTTP/Port $port -> $port2"
journal | grep -q SECRETVALUE && fail "the journal shows the password hash"
for _ in $(seq 50); do answers "$port2" && break; sleep 0.1; done
answers "$port2" || fail "no web server on $port2"
answers "$port" && fail "still listening on $port"
write_conf "$base$(printf '\n[HTTP]\nRun=false\nPort=%s\n' "$port2")"
reload "HTTP/Run true -> false"
sleep 0.3
answers "$port2" && fail "still listening on $port2 after Run=false"

# System: the journal takes its new settings (time stamps back on).
write_conf "${base/LogTimestamp=false/LogTimestamp=true}"
reload "System/LogTimestamp false -> true"
kill -HUP "$pid"
sleep 0.5
journal | tail -1 | grep -Eq '^[A-Z][a-z]{2} [A-Z][a-z]{2} +[0-9]+ [0-9]{2}:[0-9]{2}:[0-9]{2} ' ||
    fail "no time stamp after the reload: $(journal | tail -1)"

# Health: a day between rounds becomes one second at once, not after the
# day: the checks announce the new set within a few seconds.
write_conf "$(printf '%s' "$base" | sed 's/Interval=86400/Interval=1/')"
reload "Health/Interval 86400 -> 1"
for _ in $(seq 50); do journal | grep -q 'Health checks every 1 s' && break; sleep 0.1; done
journal | grep -q 'Health checks every 1 s' || fail "the health checks kept their interval: $(journal | tail -5)"

# SIGUSR1 and SIGUSR2: logged, nothing else.
kill -USR1 "$pid"
kill -USR2 "$pid"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "SIGUSR1/SIGUSR2 ended varnak"
grep -q 'Ignored signal SIGUSR1' "$work/varnak.out" || fail "SIGUSR1 not logged"
grep -q 'Ignored signal SIGUSR2' "$work/varnak.out" || fail "SIGUSR2 not logged"

# Never written, and the pings never paused (a gap over 3 s fails).
[ "$(sha256sum <"$VARNAK_CONF")" = "$(printf '%s' "$(printf '%s' "$base" | sed 's/Interval=86400/Interval=1/')" | sha256sum)" ] ||
    fail "varnak wrote into the settings file"
# The record spans the reloads and at least three pings (the first ping
# comes at identification, so the reloads may take less than three periods).
wait_for_pings "$tool" "$pid" 3 || fail "the pings stopped during the reloads"
read -r _ count _ median _ _ largest _ < <("$tool" pings)
[ "$count" -ge 3 ] || fail "only $count pings during the reloads"
awk -v l="$largest" 'BEGIN { exit !(l <= 3000) }' || fail "a ping gap of $largest ms during the reloads"
kill "$pid"
wait "$pid" || fail "exit code $?"
pid=
grep -q 'Stopped by signal SIGTERM' <(journal) || fail "no stop line"
echo "reload: HTTP, System and Health reloaded as ${run[*]:-this user}; $count pings, largest gap $largest ms"

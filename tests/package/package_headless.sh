#!/usr/bin/env bash
# The installed binary without a desktop, started the way the package's
# systemd user unit starts it (its ExecStart and Environment lines, read from
# the unit), with the simulated board preloaded: the board gets its pings and
# the web server answers /data.
#   package_headless.sh <unpacked-root> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
root=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated.sh"

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- varnak output:" >&2; cat "$work/varnak.out" >&2 || true; exit 1; }

simulated_home "$work"
# No display of any kind, and no platform but the one the unit sets.
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY

unit=$root/usr/lib/systemd/user/varnak.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$exec_start" ] || fail "no ExecStart in $unit"
while IFS= read -r assignment; do
    export "${assignment?}"
done < <(sed -n 's/^Environment=//p' "$unit")
[ "${QT_QPA_PLATFORM:-}" = offscreen ] || fail "the unit does not set the offscreen platform"

"$tool" plug torva1 --serial PKG-0001 --temp 21.5 >/dev/null
start_simulated_server "$root$exec_start" "$simlib" "$work/varnak.out" || fail "the web server does not answer"
pid=$VARNAK_PID port=$VARNAK_PORT

wait_for_pings "$tool" "$pid" 2 || fail "no pings"

code=$(curl -sS -o "$work/data" -w '%{http_code}' "http://127.0.0.1:$port/data") || fail "GET /data"
[ "$code" = 200 ] || fail "GET /data gave $code"
grep -q '"value": 21.5' "$work/data" || fail "/data: $(cat "$work/data")"
kill -0 "$pid" 2>/dev/null || fail "varnak ended"
echo "headless: $root$exec_start with $(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')pinged the board $PINGS times and answered /data"

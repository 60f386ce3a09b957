#!/usr/bin/env bash
# The installed binary without a desktop, started the way the package's
# systemd user unit starts it (its ExecStart line, read from the unit), with
# the simulated board preloaded: the board gets its pings, the web server
# answers /data, and neither the widgets nor X are loaded.
#   package_headless.sh <unpacked-root> <libvarnak_hidsim.so> <varnak-hidsim>
set -euo pipefail
root=$1 simlib=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

simulated_test

# No display of any kind.
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE

unit=$root/usr/lib/systemd/user/varnak.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$exec_start" ] || fail "no ExecStart in $unit"

"$tool" plug torva1 --serial PKG-0001 --temp 21.5 >/dev/null
# The unit's command line as one program (the helper takes no arguments);
# exec keeps the process, whose maps are read below. The simulated board
# takes itself out of LD_PRELOAD in the shell it is preloaded into, so the
# shell hands it on by name.
printf '#!/bin/sh\nLD_PRELOAD=%s exec %s\n' "$simlib" "$root$exec_start" >"$work/unit-exec"
chmod +x "$work/unit-exec"
start_simulated_server "$work/unit-exec" "$simlib" "$work/varnak.out" || fail "the web server does not answer"
pid=$VARNAK_PID port=$VARNAK_PORT

wait_for_pings "$tool" "$pid" 2 || fail "no pings"

code=$(curl -sS -o "$work/data" -w '%{http_code}' "http://127.0.0.1:$port/data") || fail "GET /data"
[ "$code" = 200 ] || fail "GET /data gave $code"
grep -q '"value": 21.5' "$work/data" || fail "/data: $(cat "$work/data")"
kill -0 "$pid" 2>/dev/null || fail "varnak ended"
for lib in libQt5Widgets libQt5Gui libxcb; do
    grep -q "$lib" "/proc/$pid/maps" && fail "the headless program loaded $lib"
done
echo "headless: $root$exec_start pinged the board $PINGS times, answered /data, loaded no widgets, Gui or X"

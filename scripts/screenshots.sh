#!/usr/bin/env bash
# Refreshes the README's pictures from a simulated board: the monitor window
# on an Xvfb screen (docs/monitor-window.png) and the web status page in
# headless Chromium (docs/status-page.png, and docs/status-page-not-answering.png
# after three pings in a row failed).
#   scripts/screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
scripts/install-deps.sh --look
builddir=${1:-build}
cmake -S . -B "$builddir" >/dev/null
cmake --build "$builddir" -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim
varnak=$repo/$builddir/varnak simlib=$repo/$builddir/sim/libvarnak_hidsim.so tool=$repo/$builddir/sim/varnak-hidsim
. scripts/lib/simulated.sh

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

simulated_home "$work"
unset QT_QPA_PLATFORM
export LANG=en_US.UTF-8 LC_ALL=C.UTF-8
"$tool" plug torva1 --serial WDG-0001 --temp 23.5 >/dev/null

# An empty black screen whose frame buffer is a file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp -fbdir "$work" 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

start_simulated_server "$varnak" "$simlib" "$work/varnak.out" "$work/log" || { cat "$work/varnak.out" >&2; exit 1; }
pids+=("$VARNAK_PID")
port=$VARNAK_PORT
wait_for_pings "$tool" "$VARNAK_PID" 3 || { cat "$work/varnak.out" >&2; exit 1; }
# Just after a ping, while the indicator is green: a copy of the frame buffer
# at once, converted afterwards.
until [ "$("$tool" pings | awk '{print $2}')" -gt "$PINGS" ]; do sleep 0.05; done
sleep 0.3
cp "$work/Xvfb_screen0" "$work/frame.xwd"

mkdir -p docs
scripts/xwd2png.py "$work/frame.xwd" docs/monitor-window.png
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium" --hide-scrollbars --window-size=800,560 \
    --screenshot="$repo/docs/status-page.png" "http://127.0.0.1:$port/" 2>/dev/null
# The board stops sending status reports: after three failed pings the page
# warns.
"$tool" set-fault torva1 --feature-result 4=-1 >/dev/null
sleep 9
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium" --hide-scrollbars --window-size=800,640 \
    --screenshot="$repo/docs/status-page-not-answering.png" "http://127.0.0.1:$port/" 2>/dev/null
ls -l docs/monitor-window.png docs/status-page.png docs/status-page-not-answering.png

#!/usr/bin/env bash
# Runs a command on a private Xvfb display whose system tray is hosted by
# trayer, so Qt's tray icon really embeds. Exits 77 (skipped) when Xvfb or
# trayer is not installed.
set -u
if ! command -v Xvfb >/dev/null || ! command -v trayer >/dev/null; then
    echo "Xvfb or trayer not installed - tray test skipped"
    exit 77
fi

work=$(mktemp -d)
cleanup() {
    [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
# No session bus: Qt uses the X11 tray protocol that trayer speaks.
unset DBUS_SESSION_BUS_ADDRESS

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x808080 >"$work/trayer.log" 2>&1 &
tray_pid=$!

"$@"

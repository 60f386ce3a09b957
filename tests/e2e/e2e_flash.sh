#!/usr/bin/env bash
# End to end: varnak --dfu --flash on the simulated board. The built binary
# sends the watchdog board to DFU mode, checks the package, flashes it (read
# back from the simulated flash) and launches it; each refusal gives its own
# exit code and a one-line error, and leaves the board in its firmware.
#   e2e_flash.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim> <varnak-dfupack>
set -euo pipefail
[ -n "${E2E_DEBUG:-}" ] && set -x
varnak=$1 simlib=$2 tool=$3 pack=$4
. "$(dirname "$0")/../../scripts/lib/simulated.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- out:" >&2; cat "$work/out" >&2 || true;
         echo "--- err:" >&2; cat "$work/err" >&2 || true; exit 1; }

simulated_home "$work"
board_id=0x57440001 # the simulated DFU device's default
head -c 5000 /dev/urandom >"$work/image.bin"
"$pack" -b $board_id -d "v3.4" "$work/image.bin" "$work/fw.dfu" >/dev/null
"$pack" -b 0x12345678 -d "other" "$work/image.bin" "$work/other.dfu" >/dev/null
head -c 140000 /dev/urandom >"$work/big.bin" # the simulated maxsize is 131072
"$pack" -b $board_id -d "big" "$work/big.bin" "$work/big.dfu" >/dev/null
head -c 100 /dev/urandom >"$work/random.dfu"

# flash INPUT ARGS...: runs the flash with INPUT on stdin (bounded); sets rc.
flash() {
    local input=$1
    shift
    set +e
    printf '%s' "$input" | timeout 120 env LD_PRELOAD="$simlib" "$varnak" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    set -e
}
expect_rc() { [ "$rc" = "$1" ] || fail "$2: exit code $rc, expected $1"; }
# The board is back in (or never left) its watchdog mode.
in_watchdog_mode() {
    local list
    list=$("$tool" list)
    grep -q '^torva1  0483:a26d' <<<"$list" || fail "$1: board not in watchdog mode: $list"
}
one_error_line() {
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$1: not one error line"
    grep -q "^varnak: $2" "$work/err" || fail "$1: error text"
}
fresh_board() {
    "$tool" unplug --all >/dev/null
    rm -rf "$VARNAK_SIM_DIR/dfu"
    "$tool" plug torva1 --serial FL-0001 >/dev/null
    "$tool" clear >/dev/null
}

# Flashed from watchdog mode, no question: 0x13 first, image read back, launched.
fresh_board
flash "" --dfu --flash "$work/fw.dfu" --yes
expect_rc 0 "flash --yes"
writes=$("$tool" records --op write)
[[ "$(sed -n 1p <<<"$writes")" == *" torva1 write 2 01 13" ]] || fail "0x13 not first: $writes"
"$tool" dfu-flash torva1 "$work/readback.bin" >/dev/null
cmp -s "$work/readback.bin" "$work/image.bin" || fail "flash readback differs from the image"
in_watchdog_mode "after the flash"
grep -q 'Flashing 100 %' "$work/out" || fail "no progress to 100 %"
[ ! -s "$work/err" ] || fail "errors on success"

# The question answered on stdin. Not echoed (a pipe), the answer does not
# end the question's line: the program does, so what follows has its own.
fresh_board
flash $'y\n' --dfu --flash "$work/fw.dfu"
expect_rc 0 "answered y"
grep -qx 'Update firmware to v3.4? \[y/N\] ' "$work/out" || fail "no question on a line of its own"
"$tool" dfu-flash torva1 "$work/readback.bin" >/dev/null
cmp -s "$work/readback.bin" "$work/image.bin" || fail "readback after y"

for answer in $'n\n' "" $'yess\n'; do
    fresh_board
    flash "$answer" --dfu --flash "$work/fw.dfu"
    expect_rc 6 "answer '$answer'"
    one_error_line "answer '$answer'" "Not flashed"
    writes=$("$tool" records --op write)
    [[ "$writes" != *"write 6 01 02"* ]] || fail "erased after '$answer'"
    in_watchdog_mode "answer '$answer'"
    grep -qx 'Update firmware to v3.4? \[y/N\] ' "$work/out" || fail "answer '$answer': question line"
done

# Ctrl-C (and SIGTERM) at the question: the board this command sent to
# firmware-update mode is launched back; exit 130.
for sig in INT TERM; do
    fresh_board
    rm -f "$work/in"
    mkfifo "$work/in"
    env LD_PRELOAD="$simlib" "$varnak" --dfu --flash "$work/fw.dfu" <"$work/in" >"$work/out" 2>"$work/err" &
    pid=$!
    exec 3>"$work/in" # the question waits: nothing is written, nothing ends the input
    for _ in $(seq 200); do grep -q 'Update firmware' "$work/out" && break; sleep 0.1; done
    grep -q 'Update firmware' "$work/out" || { kill -9 $pid; fail "SIG$sig: no question"; }
    kill -$sig $pid
    set +e
    wait $pid
    rc=$?
    set -e
    exec 3>&-
    expect_rc 130 "SIG$sig at the question"
    one_error_line "SIG$sig at the question" "interrupted"
    writes=$("$tool" records --op write)
    [[ "$writes" != *"write 6 01 02"* ]] || fail "SIG$sig: erased"
    in_watchdog_mode "SIG$sig at the question"
done

# Refusals. Checked against the device: after 0x13, the board goes back.
fresh_board
flash "" --dfu --flash "$work/other.dfu" --yes
expect_rc 4 "other board"
one_error_line "other board" "Incompatible hardware detected. other.dfu firmware package is designed for a different board"
in_watchdog_mode "other board"
fresh_board
flash "" --dfu --flash "$work/big.dfu" --yes
expect_rc 4 "too big"
one_error_line "too big" "Cannot flash this firmware - it is $((140000 - 131072)) bytes bigger"
in_watchdog_mode "too big"
# Told by the file alone: the board is not touched.
fresh_board
flash "" --dfu --flash "$work/random.dfu" --yes
expect_rc 4 "not a package"
one_error_line "not a package" "random.dfu is not a firmware package"
[ -z "$("$tool" records --op write)" ] || fail "not a package: the board was written"
flash "" --dfu --flash "$work/missing.dfu" --yes
expect_rc 3 "missing file"
one_error_line "missing file" "Cannot read firmware file"

# No board at all.
"$tool" unplug --all >/dev/null
flash "" --dfu --flash "$work/fw.dfu" --yes
expect_rc 5 "no board"
one_error_line "no board" "No DFU capable USB device available"

# Two boards already in DFU mode: neither is flashed; both are named.
"$tool" plug-dfu dfu1 --serial FL-0002 >/dev/null
"$tool" plug-dfu dfu2 --serial FL-0003 >/dev/null
"$tool" clear >/dev/null
flash "" --dfu --flash "$work/fw.dfu" --yes
expect_rc 5 "two boards in DFU mode"
one_error_line "two boards in DFU mode" "Several boards are in firmware-update mode (FL-0002, FL-0003)"
[ -z "$("$tool" records --op write)" ] || fail "two boards in DFU mode: a board was written"
"$tool" unplug dfu2 >/dev/null

# A board already in DFU mode whose write fails: exit 7, it stays there.
"$tool" set-dfu dfu1 --write-error 5@3 >/dev/null
flash "" --dfu --flash "$work/fw.dfu" --yes
expect_rc 7 "write error"
grep -q '^varnak: Error flasing new firmware. Internal error: ' "$work/err" || fail "write error text"
grep -q '^dfu1  0483:a26e' <<<"$("$tool" list)" || fail "write error: DFU device gone"

# The command line itself.
flash "" --yes
expect_rc 1 "--yes alone"
flash "" --flash "$work/fw.dfu"
expect_rc 1 "--flash without --dfu"
QT_QPA_PLATFORM=offscreen "$varnak" --help >"$work/out"
grep -A3 -- '--reset' "$work/out" >"$work/after" || true
grep -q -- '--flash <file>' "$work/after" || fail "help: --flash after the options"
grep -q -- '--yes' "$work/out" || fail "help: --yes"
echo PASS

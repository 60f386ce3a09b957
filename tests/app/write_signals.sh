#!/usr/bin/env bash
# The built program when its writes fail: the journal past the process file
# size limit, stderr or stdout into a pipe nobody reads any more. Each write
# must fail and be reported (or lost), never end the program: it keeps
# pinging the board, and a flash piped into `head` still completes.
#   write_signals.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim> <varnak-dfupack>
set -euo pipefail
varnak=$1 simlib=$2 tool=$3 pack=$4
. "$(dirname "$0")/../../scripts/lib/simulated_test.sh"

simulated_test

# stop_varnak: ends the running varnak; fails when it had ended by itself.
stop_varnak() {
    kill -0 "$pid" 2>/dev/null || { wait "$pid" && rc=0 || rc=$?; fail "$1: varnak ended with $rc"; }
    kill "$pid"; wait "$pid" 2>/dev/null || true
    pid=
}

mkdir -p "$work/log"
printf '[System]\nLogEnabled=true\nLogTimestamp=false\nLogDirectory=%s\n' "$work/log" >"$VARNAK_CONF"
"$tool" plug torva1 --serial SIG-0001 >/dev/null

# 1. A file size limit of 1 MiB (below the journal's 128 MiB rotation size)
# and a journal that has reached it: "Application started" is the first
# write past the limit, right at start.
head -c 1048576 /dev/zero | tr '\0' x >"$work/log/varnak.log"
(ulimit -f 1024 && LD_PRELOAD=$simlib exec "$varnak") >"$work/varnak.out" 2>&1 &
pid=$!
wait_for_pings "$tool" "$pid" 3 || fail "file size limit: no pings"
grep -q "^Cannot write journal file $work/log/varnak.log: " "$work/varnak.out" ||
    fail "file size limit: no journal warning"
[ "$(grep -c '^Cannot write journal file' "$work/varnak.out")" = 1 ] ||
    fail "file size limit: more than one warning for the streak"
stop_varnak "file size limit"
[ "$(stat -c %s "$work/log/varnak.log")" -le 1048576 ] || fail "journal grew past the limit"

# 2. stderr a pipe whose reader is gone: the start-up diagnostics ("Logging
# to ...") are written into it at once.
"$tool" clear >/dev/null
mkfifo "$work/closed"
exec 3<>"$work/closed" 4>"$work/closed" 3<&-
LD_PRELOAD=$simlib "$varnak" >"$work/varnak.out" 2>&4 &
pid=$!
exec 4>&-
wait_for_pings "$tool" "$pid" 3 || fail "closed stderr: no pings"
stop_varnak "closed stderr"

# 3. A command-line flash read by `head -1`: the progress lines after the
# first go into a closed pipe; the flash must still complete and launch.
"$tool" unplug --all >/dev/null
"$tool" plug torva1 --serial SIG-0002 >/dev/null
"$tool" clear >/dev/null
head -c 20000 /dev/urandom >"$work/image.bin"
"$pack" -b 0x57440001 -d "v9.9" "$work/image.bin" "$work/fw.dfu" >/dev/null
set +e
timeout 120 env LD_PRELOAD="$simlib" "$varnak" --dfu --flash "$work/fw.dfu" --yes \
    2>"$work/varnak.out" | head -1 >"$work/head.out"
rc=${PIPESTATUS[0]}
set -e
[ "$rc" = 0 ] || fail "flash into head -1: exit code $rc"
[ "$(wc -l <"$work/head.out")" = 1 ] || fail "flash into head -1: $(cat "$work/head.out")"
"$tool" dfu-flash torva1 "$work/readback.bin" >/dev/null
cmp -s "$work/readback.bin" "$work/image.bin" || fail "flash into head -1: readback differs"
grep -q '^torva1  0483:a26d' <<<"$("$tool" list)" || fail "flash into head -1: board not launched"

echo "PASS: pings past the file size limit and with a closed stderr; flash into head -1 completes"

#!/usr/bin/env bash
# The status page in a real browser (headless Chromium) at a desktop's and a
# phone's width: the card's table and buttons stay inside the card, and the
# warning line shows exactly while the simulated board does not answer.
# Skipped where Chromium is not installed.
#   e2e_page_layout.sh VARNAK LIBVARNAK_HIDSIM VARNAK-HIDSIM
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
    echo "SKIP: chromium is not installed"
    exit 77
fi
. "$here/../../scripts/lib/simulated_test.sh"

simulated_test
FAIL_LINES=40
mkdir -p "$work/log"
"$tool" plug torva1 --serial LAYOUT-0001 --temp -12.5 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" "$work/log" ||
    fail "varnak does not serve its status page"
pid=$VARNAK_PID
url=http://127.0.0.1:$VARNAK_PORT/
answering() { curl -s "${url}api/v1/status" | python3 -c 'import json, sys; print(json.load(sys.stdin)["answering"])'; }
for _ in $(seq 100); do [ "$(answering)" = True ] && break; sleep 0.1; done
[ "$(answering)" = True ] || fail "the board does not answer"

python3 "$here/page_layout.py" "$chromium" "$url" 1280 390 360 ||
    fail "the page does not fit (answering)"

# No status reports any more: three pings (7.5 s) later the page warns.
"$tool" set-fault torva1 --feature-result 4=-1 >/dev/null
for _ in $(seq 150); do [ "$(answering)" = False ] && break; sleep 0.1; done
[ "$(answering)" = False ] || fail "the board still counts as answering"
python3 "$here/page_layout.py" --alert "$chromium" "$url" 1280 390 360 ||
    fail "the page does not fit (not answering)"
echo "PASS"

#!/usr/bin/env bash
# A real browser against the built varnak (simulated board preloaded): pages
# of other origins that post reset=1 / hreset=1 to the status server, by an
# auto-submitted form and by a no-cors fetch, must not reach the board; the
# status page's own Reset button, clicked in the browser, must.
#   e2e_browser.sh <varnak> <libvarnak_hidsim.so> <varnak-hidsim>
# Exits 77 (skipped) when Chromium is not installed.
set -euo pipefail
varnak=$1 simlib=$2 tool=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
    echo "SKIP: chromium is not installed"
    exit 77
fi
. "$here/../../scripts/lib/simulated.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- varnak output:" >&2
    tail -n 40 "$work/varnak.out" >&2 || true
    exit 1
}

simulated_home "$work"
mkdir -p "$work/log" "$work/www"
"$tool" plug torva1 --serial WEB-0001 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" "$work/log" ||
    fail "varnak does not serve its status page"
pids+=("$VARNAK_PID")
url=http://127.0.0.1:$VARNAK_PORT

# Pages of other origins: the same host on another port (same site), and
# another loopback address (another site).
cat >"$work/www/form.html" <<HTML
<!DOCTYPE html><title>form</title>
<form method="post" action="$url/"><input type="hidden" name="reset" value="1"></form>
<script>document.forms[0].submit();</script>
HTML
cat >"$work/www/fetch.html" <<HTML
<!DOCTYPE html><title>fetch</title>
<script>
fetch("$url/", {method: "POST", mode: "no-cors", body: new URLSearchParams("hreset=1")})
    .finally(() => { document.title = "sent"; });
</script>
HTML
same_site=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$same_site" >/dev/null 2>&1 &
pids+=($!)
other_site=$(free_port)
python3 -m http.server --bind 127.0.0.2 --directory "$work/www" "$other_site" >/dev/null 2>&1 &
pids+=($!)
for origin in "http://127.0.0.1:$same_site" "http://127.0.0.2:$other_site"; do
    for _ in $(seq 50); do
        curl -sf -o /dev/null "$origin/form.html" && break
        sleep 0.1
    done
done

browse() { # url: load it and let its scripts run
    timeout 60 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$(mktemp -d -p "$work")" --virtual-time-budget=5000 --dump-dom "$1" \
        >/dev/null 2>&1 || true
}

"$tool" clear
attempts=0
for origin in "http://127.0.0.1:$same_site" "http://127.0.0.2:$other_site"; do
    for page in form fetch; do
        browse "$origin/$page.html"
        attempts=$((attempts + 1))
        # Each post reached the server and was refused there.
        for _ in $(seq 50); do
            [ "$(grep -c 'Refusing a form post' "$work/varnak.out")" -ge "$attempts" ] && break
            sleep 0.1
        done
        [ "$(grep -c 'Refusing a form post' "$work/varnak.out")" -ge "$attempts" ] ||
            fail "$origin/$page.html: no refused post seen"
    done
done
if "$tool" records --op write | grep -E ' 01 0[23]$'; then
    fail "a page of another origin reset the board"
fi
grep -q 'System reset\|System hard reset' "$work/log/varnak.log" && fail "journal: $(cat "$work/log/varnak.log")"

# The status page's own Reset button.
"$tool" clear
python3 "$here/browser_click.py" "$chromium" "$url/" 'button[name=reset]' >"$work/after" ||
    fail "clicking Reset on the status page"
grep -q 'USB Watchdog WEB-0001' "$work/after" || fail "page after Reset: $(cat "$work/after")"
"$tool" records --op write | grep -q ' 01 02$' || fail "no reset report: $("$tool" records --op write)"
tr -d '\r' <"$work/log/varnak.log" | grep -qx 'System reset' || fail "journal: $(cat "$work/log/varnak.log")"

kill -0 "$VARNAK_PID" 2>/dev/null || fail "varnak ended"
echo "e2e browser: $attempts posts from other origins refused, the page's own Reset reached the board"

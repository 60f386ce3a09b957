#!/usr/bin/env bash
# A real browser against the built varnak (simulated board preloaded), with
# a password for the actions ("HTTP/Password"): pages of other origins that
# post reset=1 / hreset=1 to the status server, by an auto-submitted form and
# by a no-cors fetch, must not reach the board. The status page's own
# buttons, clicked in the browser, reach it with the password (in the URL's
# credentials, or typed into the browser's prompt, which the test answers),
# and not without it, with a wrong one, or under a host name that merely
# resolves to this computer (DNS rebinding).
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
. "$here/../../scripts/lib/simulated_test.sh"

simulated_test
FAIL_LINES=40
mkdir -p "$work/log" "$work/www"
"$tool" plug torva1 --serial WEB-0001 >/dev/null
start_simulated_server "$varnak" "$simlib" "$work/varnak.out" "$work/log" ||
    fail "varnak does not serve its status page"
# Again on that port, with a password, stored as the README shows for
# machines without a desktop (a user, a space and a colon in it, to see
# them travel).
kill "$VARNAK_PID" && wait "$VARNAK_PID" 2>/dev/null || true
password='pa ss:w0rd'
simulated_config "$VARNAK_PORT" "$work/log"
hash=$(python3 -c '
import base64, hashlib, os, sys
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), salt, 5000)
print("pbkdf2-sha256$5000$" + base64.b64encode(salt).decode() + "$" + base64.b64encode(key).decode())
' "$password")
printf '\n[HTTP]\nPassword=%s\n' "$hash" >>"$VARNAK_CONF"
start_simulated_varnak "$varnak" "$simlib" "$work/varnak.out"
pid=$VARNAK_PID
url=http://127.0.0.1:$VARNAK_PORT
for _ in $(seq 100); do
    curl -sf -o /dev/null "$url/" && break
    sleep 0.1
done
# Reading needs no password; acting does.
curl -sf -o /dev/null "$url/data" || fail "GET /data with a password set"
[ "$(curl -s -o /dev/null -w '%{http_code}' -d ping=1 "$url/")" = 401 ] ||
    fail "a post without the password was not refused"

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
helpers+=($!)
other_site=$(free_port)
python3 -m http.server --bind 127.0.0.2 --directory "$work/www" "$other_site" >/dev/null 2>&1 &
helpers+=($!)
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

click() { # label, then browser_click.py's arguments: clicks, the new page in $work/after
    local label=$1
    shift
    python3 "$here/browser_click.py" "$@" >"$work/after" 2>"$work/click.err" ||
        fail "$label: $(cat "$work/click.err")"
}
no_action() { # label: neither reset nor hard reset reached the board
    if "$tool" records --op write | grep -E ' 01 0[23]$'; then
        fail "$1 reached the board"
    fi
}
warned() { # count of warning lines with a text so far
    grep -c "$1" "$work/varnak.out" || true
}

# The page's own Reset button without the password: the browser has nobody
# to ask, the post is refused.
"$tool" clear
before=$(warned 'without a password')
click "Reset without a password" "$chromium" "$url/" 'button[name=reset]'
no_action "Reset without a password"
[ "$(warned 'without a password')" -gt "$before" ] || fail "no warning for a post without a password"

# With the password in the URL's credentials.
"$tool" clear
click "Reset with URL credentials" "$chromium" \
    "http://admin:pa%20ss%3Aw0rd@127.0.0.1:$VARNAK_PORT/" 'button[name=reset]'
grep -q 'USB Watchdog WEB-0001' "$work/after" || fail "page after Reset: $(cat "$work/after")"
"$tool" records --op write | grep -q ' 01 02$' || fail "no reset report: $("$tool" records --op write)"
tr -d '\r' <"$work/log/varnak.log" | grep -qx 'System reset' || fail "journal: $(cat "$work/log/varnak.log")"

# Hard Reset, the password typed into the browser's prompt.
"$tool" clear
click "Hard Reset through the prompt" --auth "admin:$password" "$chromium" "$url/" \
    'button[name=hreset]'
grep -qx 'prompts: 1' "$work/click.err" || fail "prompt: $(cat "$work/click.err")"
grep -q 'USB Watchdog WEB-0001' "$work/after" || fail "page after Hard Reset: $(cat "$work/after")"
"$tool" records --op write | grep -q ' 01 03$' || fail "no hard reset report: $("$tool" records --op write)"

# A wrong password typed into the prompt: asked again, the user gives up.
"$tool" clear
before=$(warned 'with a wrong password')
click "Hard Reset with a wrong password" --auth "admin:wrong" "$chromium" "$url/" \
    'button[name=hreset]'
grep -qx 'prompts: 2' "$work/click.err" || fail "prompt: $(cat "$work/click.err")"
grep -q 'This action needs the password' "$work/after" || fail "page: $(cat "$work/after")"
no_action "Hard Reset with a wrong password"
[ "$(warned 'with a wrong password')" -gt "$before" ] || fail "no warning for a wrong password"

# A hostile name resolving to this computer (DNS rebinding): same origin to
# the browser, so only the Host check stops it, right password or not.
"$tool" clear
before=$(warned 'for the host name')
click "Reset under a rebinding name" "$chromium" \
    "http://admin:pa%20ss%3Aw0rd@rebind.example:$VARNAK_PORT/" 'button[name=reset]' \
    --host-resolver-rules="MAP rebind.example 127.0.0.1"
no_action "Reset under a rebinding name"
[ "$(warned 'for the host name')" -gt "$before" ] || fail "no warning for the rebinding name"

kill -0 "$VARNAK_PID" 2>/dev/null || fail "varnak ended"
echo "e2e browser: $attempts posts from other origins refused; with the password (URL" \
    "credentials, prompt) the page's own Reset and Hard Reset reached the board, without it," \
    "with a wrong one or under a rebinding name they did not"

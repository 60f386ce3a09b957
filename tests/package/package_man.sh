#!/usr/bin/env bash
# The installed man pages: man renders them, and every long option the
# program's --help lists appears in its page.
#   package_man.sh <package root>
set -euo pipefail
root=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for program in varnak varnak-dfupack; do
    page=$root/usr/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "no $page"
    text=$(MANWIDTH=200 man -l "$page" 2>&1) || fail "man -l $page: $text"
    grep -q "^NAME" <<<"$text" || fail "$program(1) has no NAME section"
    help=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --help)
    options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
    [ -n "$options" ] || fail "$program --help lists no options"
    for option in $options; do
        grep -q -- "$option" <<<"$text" || fail "$program(1) lacks $option"
    done
    echo "$program(1): renders, $(wc -w <<<"$options") options of --help present"
done
grep -q "^EXIT STATUS" <<<"$(man -l "$root/usr/share/man/man1/varnak.1.gz")" ||
    fail "varnak(1) has no EXIT STATUS"
# What each signal does, the reload among them.
signals=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/varnak.1.gz" | sed -n '/^SIGNALS/,/^[A-Z]/p')
for signal in SIGTERM SIGHUP SIGUSR1; do
    grep -q "$signal" <<<"$signals" || fail "varnak(1) SIGNALS lacks $signal"
done
grep -qi reload <<<"$signals" || fail "varnak(1) does not say that SIGHUP reloads"

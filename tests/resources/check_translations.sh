#!/bin/sh
# Every text the program passes through tr() has a finished Russian
# translation: lupdate is run over the sources into a scratch copy of the
# translation source, which must come out with nothing unfinished (a text
# added without its translation), nothing vanished (a stale entry) and no
# empty translation.
# Usage: check_translations.sh LUPDATE TS_FILE INCLUDE_ROOT SOURCE_DIR...
set -eu
lupdate=$1
ts=$2
root=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$ts" "$scratch/check.ts"
# Line numbers show where a missing text is used.
# The include root lets lupdate see the classes behind Class::method().
"$lupdate" -silent -locations absolute -I "$root" "$@" -ts "$scratch/check.ts"

status=0
report() {
    # $1: what is wrong, $2: the (extended) pattern of the <translation> line
    if grep -Eq "$2" "$scratch/check.ts"; then
        echo "FAIL: $1:"
        awk -v pat="$2" '
            /<name>/ { ctx = $0; sub(/.*<name>/, "", ctx); sub(/<\/name>.*/, "", ctx) }
            /<message/ { loc = "no longer used" }
            /<location / { loc = $0; sub(/.*filename="/, "", loc); sub(/" line="/, ":", loc); sub(/".*/, "", loc) }
            /<source>/ { src = $0; sub(/.*<source>/, "", src); sub(/<\/source>.*/, "", src) }
            $0 ~ pat { print "  [" ctx "] " src "  (" loc ")" }
        ' "$scratch/check.ts"
        status=1
    fi
}
report "untranslated or changed text" 'type="unfinished"'
report "entry no longer in the sources (run lupdate -no-obsolete)" 'type="(vanished|obsolete)"'
report "empty translation" '<translation>(</translation>)?$|<translation/>'

count=$(grep -c '<source>' "$scratch/check.ts" || true)
if [ "$count" -lt 1 ]; then
    echo "FAIL: lupdate found no texts"
    status=1
fi
[ $status -eq 0 ] && echo "PASS: $count texts translated"
exit $status

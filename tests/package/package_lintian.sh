#!/usr/bin/env bash
# lintian on the built package: no error and no warning. Overrides, each with
# its reason, are in packaging/linux/lintian-overrides.
#   package_lintian.sh <package dir>
set -euo pipefail
out=$(lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$1/varnak.deb" 2>&1) || {
    echo "$out" >&2
    echo "FAIL: lintian" >&2
    exit 1
}
echo "$out"
echo "lintian: no errors, no warnings"

#!/usr/bin/env bash
# lintian on both built packages: no error and no warning. Overrides, each
# with its reason, are in packaging/linux/lintian-overrides(-desktop).
#   package_lintian.sh <package dir>
set -euo pipefail
for package in varnak varnak-desktop; do
    out=$(lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$1/$package.deb" 2>&1) || {
        echo "$out" >&2
        echo "FAIL: lintian $package" >&2
        exit 1
    }
    echo "$out"
done
echo "lintian: no errors, no warnings (varnak, varnak-desktop)"

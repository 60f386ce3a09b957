#!/usr/bin/env bash
# Builds the Debian package of the build tree with cpack and unpacks it into
# <out>/root, as dpkg would install it.
#   package_deb.sh <cpack> <build-dir> <out>
set -euo pipefail
cpack=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
cd "$build"
"$cpack" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/varnak_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one varnak_*.deb in $out" >&2; exit 1; }
ln -sf "$(basename "${debs[0]}")" "$out/varnak.deb"
dpkg-deb -x "${debs[0]}" "$out/root"
dpkg-deb -e "${debs[0]}" "$out/control"
echo "package: ${debs[0]}"

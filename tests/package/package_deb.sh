#!/usr/bin/env bash
# Builds the two Debian packages of the build tree with cpack (varnak and
# varnak-desktop) and unpacks them as dpkg would install them: each into
# <out>/<package>/ with its control files in <out>/<package>/DEBIAN, and
# both together into <out>/root.
#   package_deb.sh <cpack> <build-dir> <out>
set -euo pipefail
cpack=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
cd "$build"
"$cpack" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
for package in varnak varnak-desktop; do
    debs=("$out/${package}_"*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
        { echo "FAIL: expected one ${package}_*.deb in $out: $(ls "$out")" >&2; exit 1; }
    ln -sf "$(basename "${debs[0]}")" "$out/$package.deb"
    dpkg-deb -x "${debs[0]}" "$out/$package"
    dpkg-deb -e "${debs[0]}" "$out/$package/DEBIAN"
    dpkg-deb -x "${debs[0]}" "$out/root"
    echo "package: ${debs[0]}"
done
others=$(cd "$out" && ls -- *.deb | grep -Ev '^varnak(-desktop)?(_.*)?\.deb$' || true)
[ -z "$others" ] || { echo "FAIL: packages besides varnak and varnak-desktop: $others" >&2; exit 1; }
# The maintainer scripts of varnak, where the older tests look for them.
ln -s varnak/DEBIAN "$out/control"

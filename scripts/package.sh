#!/usr/bin/env bash
# Builds the Debian package: build-package/varnak_<version>_<arch>.deb.
# Installs what is missing, builds a release tree without the tests, then
# cpack (dependencies from dpkg-shlibdeps). Install it with
#   sudo apt install ./build-package/varnak_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
builddir=${1:-build-package}
cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=Release -DVARNAK_TESTS=OFF
cmake --build "$builddir" -j"$(nproc)"
(cd "$builddir" && cpack -G DEB)
ls "$builddir"/varnak_*.deb

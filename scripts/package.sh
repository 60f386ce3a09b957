#!/usr/bin/env bash
# Builds the Debian packages: build-package/varnak_<version>-1_<arch>.deb
# (the program and its headless service) and varnak-desktop_... (its window
# and tray). Installs what is missing, builds a release tree without the
# tests, then cpack (dependencies from dpkg-shlibdeps). Install them with
#   sudo apt install ./build-package/varnak_*.deb ./build-package/varnak-desktop_*.deb
# or, on a server, only the first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
builddir=${1:-build-package}
cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=Release -DVARNAK_TESTS=OFF
cmake --build "$builddir" -j"$(nproc)"
(cd "$builddir" && cpack -G DEB)
ls "$builddir"/varnak_*.deb "$builddir"/varnak-desktop_*.deb

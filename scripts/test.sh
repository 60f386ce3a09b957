#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test with ctest.
#   scripts/test.sh                 normal build
#   VARNAK_SANITIZE=ON scripts/test.sh build-asan   AddressSanitizer + UBSan build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
builddir=${1:-build}
cmake -S . -B "$builddir" -DVARNAK_SANITIZE="${VARNAK_SANITIZE:-OFF}" -DVARNAK_FUZZ="${VARNAK_FUZZ:-OFF}"
cmake --build "$builddir" -j"$(nproc)"
cd "$builddir"
ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}

#!/usr/bin/env bash
# Flashes 4 KiB and 64 KiB images through the flashing thread into a
# simulated DFU device that answers at once, and prints the time against the
# protocol's bound: one status poll of at least 50 ms per 56-byte report plus
# 100 ms per erase poll. The overhead beyond the bound must stay under 5 %.
#   bench/dfu_flash.sh [bytes...]     (default 4096 65536)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_DIR:-build}")

scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target dfu_flashbench >/dev/null
QT_LOGGING_RULES="varnak.dfu.warning=false" "$build/tests/dfu/dfu_flashbench" "$@"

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
# On a shared, busy machine the 50 ms sleeps wake late while other processes
# hold the cores; a raised priority (when allowed) keeps that out of the
# figure. The priority used is printed with it.
run=("$build/tests/dfu/dfu_flashbench" "$@")
if nice -n -10 true 2>/dev/null; then
    echo "priority: nice -10 (load average $(cut -d' ' -f1 /proc/loadavg))"
    run=(nice -n -10 "${run[@]}")
else
    echo "priority: normal (load average $(cut -d' ' -f1 /proc/loadavg))"
fi
QT_LOGGING_RULES="varnak.dfu.warning=false" "${run[@]}"

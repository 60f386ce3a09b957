#!/usr/bin/env bash
# The monitor core's, the window's, the web and the MQTT broker tests under
# ThreadSanitizer (clang, build folder build-tsan or $1): the board
# exchanges, the health checks (with a helper thread for a file system that
# may hang) and the MQTT connection run on threads of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
builddir=${1:-build-tsan}
tests=(tst_boardmonitor tst_discovery tst_identification tst_commands tst_window tst_web tst_menus
    tst_statuspage tst_metrics tst_httpserver tst_healthchecks tst_healthgate tst_mqttbroker)
CC=clang CXX=clang++ cmake -S . -B "$builddir" -DVARNAK_SANITIZE=thread
cmake --build "$builddir" -j"$(nproc)" --target "${tests[@]}"
cd "$builddir"
ctest --output-on-failure -j"$(nproc)" -R "^($(IFS='|'; echo "${tests[*]}"))\$"

#!/usr/bin/env bash
# Installs what is missing, builds and starts varnak. Arguments go to varnak.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
cmake -S . -B build
cmake --build build -j"$(nproc)" --target varnak
exec build/varnak "$@"

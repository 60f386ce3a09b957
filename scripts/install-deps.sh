#!/usr/bin/env bash
# Installs every Debian package the project needs. The one list used by the
# README and by .ci/run.
#   scripts/install-deps.sh          build and test
#   scripts/install-deps.sh --bench  also the benchmark tools (wrk, nginx)
#   scripts/install-deps.sh --look   (kept for old callers; Chromium is in the list)
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    qtbase5-dev qttools5-dev-tools qttranslations5-l10n
    libhidapi-dev libhttp-parser-dev libsystemd-dev systemd
    adwaita-icon-theme fonts-dejavu-core
    clang clang-format libclang-rt-14-dev
    xvfb xauth trayer curl python3
    dpkg-dev file desktop-file-utils appstream chromium
    prometheus
)
for arg in "$@"; do
    case "$arg" in
        --bench) packages+=(wrk nginx-light) ;;
        --look) ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

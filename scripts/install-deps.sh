#!/usr/bin/env bash
# Installs the Debian packages the project needs, by purpose. The one list
# used by the README, the scripts and .ci/run.
#   scripts/install-deps.sh            the tests (default): build + test tools
#   scripts/install-deps.sh --build    building and running varnak, the man
#                                      pages and the Debian package
#   scripts/install-deps.sh --test     the test suite and CI (as the default)
#   scripts/install-deps.sh --bench    the benchmarks under bench/ (wrk, nginx,
#                                      the watchdog daemon to compare with)
#   scripts/install-deps.sh --look     screenshots and page checks (Xvfb, Chromium)
# Options add up: --test --bench installs both.
set -euo pipefail

build=(
    cmake make g++ pkg-config
    qtbase5-dev qttools5-dev-tools qttranslations5-l10n
    libhidapi-dev libhttp-parser-dev libssl3 libmosquitto-dev
    adwaita-icon-theme fonts-dejavu-core
    help2man dpkg-dev file
)
test=(
    clang clang-format libclang-rt-14-dev
    xvfb xauth trayer curl python3 python3-jsonschema systemd
    desktop-file-utils appstream chromium prometheus
    lintian man-db
    debootstrap systemd-container util-linux
    mosquitto openssl python3-jinja2 python3-yaml
)
bench=(xvfb xauth trayer curl python3 wrk nginx-light watchdog mosquitto mosquitto-clients)
look=(xvfb xauth curl python3 chromium)

packages=("${build[@]}")
[ $# -gt 0 ] || set -- --test
for arg in "$@"; do
    case "$arg" in
        --build) ;;
        --test) packages+=("${test[@]}") ;;
        --bench) packages+=("${bench[@]}") ;;
        --look) packages+=("${look[@]}") ;;
        *) echo "unknown option: $arg (--build, --test, --bench, --look)" >&2; exit 2 ;;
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

#!/usr/bin/env bash
# Runs varnak against a simulated Torva board (no hardware needed).
# Installs what is missing, builds, plugs the board and starts varnak with the
# simulated hidapi preloaded. Arguments go to varnak.
#   scripts/demo.sh                   control folder /tmp/varnak-demo
#   VARNAK_SIM_DIR=/x scripts/demo.sh another folder
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh --build
cmake -S . -B build
cmake --build build -j"$(nproc)" --target varnak varnak_hidsim varnak-hidsim

export VARNAK_SIM_DIR=${VARNAK_SIM_DIR:-/tmp/varnak-demo}
mkdir -p "$VARNAK_SIM_DIR"
tool="$root/build/sim/varnak-hidsim"
"$tool" unplug --all
"$tool" init-fails off
"$tool" clear
"$tool" plug torva1 --serial WDG-DEMO-0001 --temp 23.5

cat <<MSG
Simulated Torva board "torva1" (serial WDG-DEMO-0001, 23.5 °C) plugged in
$VARNAK_SIM_DIR. Change it from another terminal while varnak runs:

  export VARNAK_SIM_DIR=$VARNAK_SIM_DIR
  $tool set-status torva1 --ch1 1 --temp 31.2   # CH1 open, 31.2 °C
  $tool set-status torva1 "04 07 ff"            # CH1-only board
  $tool set-fault torva1 --write-result -1      # pings fail (orange LED)
  $tool set-fault torva1 --write-result off
  $tool plug selk1 --model selk --serial WDG-DEMO-0002
  $tool unplug torva1
  $tool pings                                   # ping count and intervals
  $tool records --op write                      # what varnak sent
  $tool --help                                  # everything else (sim/README.md)

MSG
LD_PRELOAD="$root/build/sim/libvarnak_hidsim.so" exec "$root/build/varnak" "$@"

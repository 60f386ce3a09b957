#!/usr/bin/env bash
# The reset record's cost on the GUI thread (an append waits for the disk
# before a hold or a reset command takes effect): append + fsync, the append
# that compacts the file at its 64 KiB bound, the read at a start. Of an
# existing build (BUILD_DIR, default build); the folder is on the disk of
# /var/tmp unless one is given.
#   bench/reset_record.sh [folder] [appends]
set -euo pipefail
build=${BUILD_DIR:-build}
"$build/bench/bench_reset_record" "$@"

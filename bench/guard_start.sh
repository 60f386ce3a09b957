#!/usr/bin/env bash
# How long a start takes when the single-instance guard's serialising lock
# cannot be used, next to a clean runtime folder. For each case it prints the
# median of RUNS of: a first start until it knows it is the first instance,
# and a later start handing "show" over to it, until it has ended. A start
# waits for the serialising lock only while a racing start holds it (10 s at
# most); an unusable lock file is no reason to wait.
#   bench/guard_start.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=$(realpath -m "${BUILD_DIR:-build}")

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target instance_probe >/dev/null
probe=$build/tests/guard/instance_probe

work=$(mktemp -d)
pid=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
name=varnak-guard-bench
key=$(printf %s "$name" | sha256sum | cut -d' ' -f1)
guard=$XDG_RUNTIME_DIR/${key}_semaphore.lock

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# Puts the case's obstacle where the serialising lock goes.
obstacle() {
    rm -rf "$guard"
    case $1 in
    clean) ;;
    directory) mkdir "$guard" ;;
    "empty file") : >"$guard" ;;
    "unreadable file")
        : >"$guard"
        chmod 000 "$guard"
        # Another user's, where root can give it away (root reads any file).
        if [[ $(id -u) == 0 ]]; then chown 65534 "$guard"; fi
        ;;
    esac
}

printf '%-16s %-18s %-18s\n' case "first start (ms)" "hand-over (ms)"
for case in clean directory "empty file" "unreadable file"; do
    firsts=()
    handovers=()
    for _ in $(seq "$runs"); do
        obstacle "$case"
        out=$work/first.out
        start=$(now_ms)
        "$probe" "$name" >"$out" 2>/dev/null &
        pid=$!
        until grep -q '^first$' "$out"; do sleep 0.005; done
        firsts+=($(($(now_ms) - start)))
        # The obstacle again, for the start that hands over.
        obstacle "$case"
        start=$(now_ms)
        "$probe" "$name" show >/dev/null 2>&1
        handovers+=($(($(now_ms) - start)))
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        pid=
    done
    printf '%-16s %-18s %-18s\n' "$case" "$(printf '%s\n' "${firsts[@]}" | median)" \
        "$(printf '%s\n' "${handovers[@]}" | median)"
done
rm -rf "$guard"

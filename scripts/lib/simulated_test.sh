# Sourced by the test scripts that run the real varnak binary against the
# simulated board: the frame every one of them needs, on top of
# simulated.sh. After `simulated_test`:
#   work      a scratch folder, also the simulated home (simulated_home)
#   pid       set it to the varnak the test started; it is ended at exit
#   helpers   add the pids of other background processes; ended at exit
#   fail MSG  prints "FAIL: MSG" and the end of varnak's output
#             ($work/varnak.out; FAIL_LINES lines, all by default), exit 1
# The scratch folder is removed at exit, whatever ended the script.
. "$(dirname "${BASH_SOURCE[0]}")/simulated.sh"

simulated_test() {
    work=$(mktemp -d)
    pid=
    helpers=()
    trap simulated_test_cleanup EXIT
    simulated_home "$work"
}

simulated_test_cleanup() {
    local p
    for p in "${helpers[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    if [ -n "$pid" ]; then
        # A stopped process would hold its SIGTERM, and the wait with it.
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

fail() {
    echo "FAIL: $*" >&2
    echo "--- varnak output:" >&2
    if [ -n "${FAIL_LINES:-}" ]; then
        tail -n "$FAIL_LINES" "$work/varnak.out" >&2 2>/dev/null || true
    else
        cat "$work/varnak.out" >&2 2>/dev/null || true
    fi
    exit 1
}

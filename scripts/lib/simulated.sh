# Sourced by the scripts and tests that run the real varnak binary against
# the simulated board in a scratch home.

# simulated_home DIR: HOME, the XDG folders and the board's control folder
# (VARNAK_SIM_DIR) inside DIR, offscreen platform. Sets VARNAK_CONF to the
# settings file varnak will read.
simulated_home() {
    local dir=$1
    export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local/share
    export VARNAK_SIM_DIR=$dir/sim QT_QPA_PLATFORM=offscreen
    # The single-instance guard's folder: a varnak the user runs meanwhile
    # (or another scratch run) must not count as the running instance.
    export XDG_RUNTIME_DIR=$dir/run
    VARNAK_CONF=$XDG_CONFIG_HOME/tolsen.example/varnak.conf
    mkdir -p "$VARNAK_SIM_DIR" "$(dirname "$VARNAK_CONF")"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
}

# free_port: a TCP port on the loopback that nothing listens on now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_simulated_varnak VARNAK SIMLIB LOG: starts varnak with the simulated
# hidapi preloaded, output to LOG; its pid in VARNAK_PID.
start_simulated_varnak() {
    LD_PRELOAD=$2 "$1" >"$3" 2>&1 &
    VARNAK_PID=$!
}

# wait_for_pings TOOL PID MIN: waits up to 10 s until the simulated board has
# seen MIN pings; the count in PINGS. Fails early when process PID is gone.
wait_for_pings() {
    PINGS=0
    for _ in $(seq 100); do
        PINGS=$("$1" pings | awk '{print $2}')
        [ "${PINGS:-0}" -ge "$3" ] && return 0
        kill -0 "$2" 2>/dev/null || { echo "varnak ended early" >&2; return 1; }
        sleep 0.1
    done
    echo "the board saw ${PINGS:-0} pings, not $3" >&2
    return 1
}

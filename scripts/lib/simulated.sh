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

# simulated_config PORT [LOGDIR]: settings that start the web server on
# PORT and, with LOGDIR, write the journal there without time stamps.
simulated_config() {
    printf '[HTTP]\nRun=true\nPort=%s\n' "$1" >"$VARNAK_CONF"
    if [ -n "${2:-}" ]; then
        printf '\n[System]\nLogEnabled=true\nLogTimestamp=false\nLogDirectory=%s\n' "$2" >>"$VARNAK_CONF"
    fi
}

# free_port: a TCP port on the loopback that nothing listens on now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_simulated_varnak VARNAK SIMLIB LOG: starts varnak with the simulated
# hidapi preloaded (and the options in VARNAK_ARGS, if set), output to LOG;
# its pid in VARNAK_PID.
start_simulated_varnak() {
    # shellcheck disable=SC2086 # VARNAK_ARGS holds separate options
    LD_PRELOAD=$2 "$1" ${VARNAK_ARGS:-} >"$3" 2>&1 &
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

# start_simulated_server VARNAK SIMLIB LOG [LOGDIR]: start_simulated_varnak
# with the web server on a free port (simulated_config), then waits until the
# status page answers (plug the board first). A port that something else
# takes between the choice and the start is chosen anew. Sets VARNAK_PID and
# VARNAK_PORT; returns 1 when varnak does not serve.
start_simulated_server() {
    local attempt
    for attempt in 1 2 3 4 5; do
        VARNAK_PORT=$(free_port)
        simulated_config "$VARNAK_PORT" "${4:-}"
        start_simulated_varnak "$1" "$2" "$3"
        for _ in $(seq 150); do
            curl -sf -o /dev/null "http://127.0.0.1:$VARNAK_PORT/" && return 0
            grep -q 'Unable to start the server' "$3" && break
            kill -0 "$VARNAK_PID" 2>/dev/null || return 1
            sleep 0.1
        done
        kill "$VARNAK_PID" 2>/dev/null
        wait "$VARNAK_PID" 2>/dev/null || true
    done
    return 1
}

#!/bin/sh
# Runs a test in a network namespace of its own, whose loopback interface
# also holds 192.0.2.1 (TEST-NET-1): an address of "another computer" that
# is not a loopback address, for the server under test to see as a remote
# peer. Nothing leaves the namespace. Where namespaces cannot be made (no
# unshare or ip, or not allowed), the test runs as it is and skips the rows
# that need that address, saying why.
#   tests/http/in_netns.sh TEST-BINARY [ARGS...]
address=192.0.2.1
setup="ip link set lo up && ip addr add $address/32 dev lo"
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
    unshare -rn sh -c "$setup" >/dev/null 2>&1; then
    export VARNAK_TEST_FOREIGN_ADDRESS=$address
    exec unshare -rn sh -c "$setup && exec \"\$@\"" sh "$@"
fi
echo "in_netns.sh: no network namespace can be made here" >&2
exec "$@"

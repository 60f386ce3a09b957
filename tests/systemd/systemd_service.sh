#!/usr/bin/env bash
# The packages under a real systemd: a minimal Debian 12 tree (debootstrap,
# built once and kept in $VARNAK_SYSTEMD_CACHE, default
# /var/cache/varnak-systemd-test) gets the packages of this build installed
# with apt and boots with systemd-nspawn --boot, systemd as PID 1. The system
# unit runs against the simulated board (preloaded through a drop-in):
#   READY and STATUS; the watchdog restarts a stopped (SIGSTOP) varnak;
#   the single-instance guard refuses a second one of the same user; a
#   settings change (root's file) is taken by "systemctl reload" with no
#   ping gap over 3 s; a health check that fails only inside the unit's
#   sandbox is reported by the pre-check; purge leaves no enablement link
#   and a reinstall starts disabled.
# Also measures how many packages installing varnak alone brings onto the
# minimal tree. Skips (77) with the reason where it cannot run: not root, no
# debootstrap or systemd-nspawn, no Debian archive, or nspawn cannot boot.
#   systemd_service.sh <package-dir> <libvarnak_hidsim.so> <varnak-hidsim>
set -uo pipefail
pkg=$1 simlib=$2 tool=$3
skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, systemd-nspawn)"
for t in debootstrap systemd-nspawn nsenter; do
    command -v $t >/dev/null || skip "$t is missing (scripts/install-deps.sh --test installs it)"
done
[ -f "$pkg/varnak.deb" ] && [ -f "$pkg/varnak-desktop.deb" ] || skip "no packages in $pkg"

cache=${VARNAK_SYSTEMD_CACHE:-/var/cache/varnak-systemd-test}
mirror=${VARNAK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm-minbase
mkdir -p "$cache"
# The minimal tree, once: Debian's required packages, systemd as init and
# D-Bus (systemctl and logind need it). The package count of installing
# varnak alone is measured here, on the untouched tree.
if [ ! -f "$base/.complete" ]; then
    step "debootstrap into $base (once; kept for later runs)"
    rm -rf "$base"
    debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$base" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || skip "debootstrap failed (no Debian archive?): $(tail -3 "$cache/debootstrap.log")"
    echo "deb $mirror bookworm main" >"$base/etc/apt/sources.list"
    chroot "$base" apt-get update -qq >/dev/null 2>&1 || skip "apt-get update in the tree failed"
    touch "$base/.complete"
fi

work=$(mktemp -d)
tree=$work/tree
nspawn_pid=
cleanup() {
    if [ -n "$nspawn_pid" ]; then
        kill "$nspawn_pid" 2>/dev/null
        wait "$nspawn_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
step "copy of the tree"
cp -a --reflink=auto "$base" "$tree"
# Not in /tmp: the booted system mounts a tmpfs there.
mkdir -p "$tree/opt/varnak-test"
cp "$pkg/varnak.deb" "$pkg/varnak-desktop.deb" "$tree/opt/varnak-test/"

# Packages that apt installs for varnak alone (new ones, varnak included),
# as apt does by default (with recommended packages) and without them.
chroot "$tree" apt-get install --simulate /opt/varnak-test/varnak.deb >"$work/simulate.log" 2>&1
count=$(grep -c '^Inst ' "$work/simulate.log")
count_min=$(chroot "$tree" apt-get install --simulate --no-install-recommends /opt/varnak-test/varnak.deb 2>/dev/null | grep -c '^Inst ')
gui=$(awk '/^Inst /{print $2}' "$work/simulate.log" |
    grep -E '^(libqt5gui|libqt5widgets|libgl1|libglx|libglvnd|libegl|libx11|libxcb|libgtk|libwayland|mesa|libllvm|libdrm)' || true)
[ -z "$gui" ] || fail "installing varnak brings GUI packages: $gui"
[ "$count" -gt 0 ] && [ "$count" -le 40 ] || fail "installing varnak brings $count packages: $(cat "$work/simulate.log")"
echo "installing varnak alone on a minimal Debian 12 brings $count packages, $count_min without recommended ones (varnak included)"
step "apt install ./varnak.deb"
chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /opt/varnak-test/varnak.deb >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; skip "apt-get install in the tree failed (no Debian archive?)"; }

# The simulated board for the system unit: the library preloaded, its folder
# writable in the sandbox.
mkdir -p "$tree/opt/varnak-test" "$tree/var/lib/varnak-sim" "$tree/etc/systemd/system/varnak-system.service.d"
cp "$simlib" "$tree/opt/varnak-test/"
chmod 1777 "$tree/var/lib/varnak-sim"
cat >"$tree/etc/systemd/system/varnak-system.service.d/simulated-board.conf" <<CONF
[Service]
Environment=LD_PRELOAD=/opt/varnak-test/$(basename "$simlib") VARNAK_SIM_DIR=/var/lib/varnak-sim
ReadWritePaths=/var/lib/varnak-sim
CONF
sim() { "$tool" --dir "$tree/var/lib/varnak-sim" "$@"; }
sim plug torva1 --serial SYS-0001 --temp 21.5 >/dev/null
# Settings as the README says: root's file, the program only reads it.
mkdir -p "$tree/var/lib/varnak/tolsen.example"
printf '[System]\nLogEnabled=true\n' >"$tree/var/lib/varnak/tolsen.example/varnak.conf"

step "boot with systemd-nspawn"
# No machine registration and no scope of its own (both need the host's
# system bus, which a container as host lacks), no network.
systemd-nspawn -q -D "$tree" --boot --register=no --keep-unit --private-network \
    >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!
leader=
for _ in $(seq 300); do
    leader=$(pgrep -P "$nspawn_pid" -x systemd | head -1)
    [ -n "$leader" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$leader" ] || { tail -20 "$work/console.log"; skip "systemd-nspawn cannot boot here"; }
inside() { nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
state=
for _ in $(seq 120); do
    state=$(inside systemctl is-system-running 2>/dev/null)
    case $state in running | degraded) break ;; esac
    sleep 0.5
done
case $state in running | degraded) ;; *) skip "the container did not finish booting ($state)" ;; esac
show() { inside systemctl show -P "$1" varnak-system.service; }

step "READY and STATUS"
inside systemctl enable --now varnak-system.service >/dev/null 2>&1 || fail "enable --now failed: $(inside systemctl status varnak-system --no-pager)"
[ "$(show ActiveState)/$(show SubState)" = active/running ] || fail "not running: $(show ActiveState)/$(show SubState)"
status=$(show StatusText)
grep -q 'Torva SYS-0001 answers' <<<"$status" || fail "STATUS: $status"
[ "$(inside stat -c %a /run/varnak)" = 700 ] || fail "/run/varnak is $(inside stat -c %a /run/varnak)"

step "a second instance of the same user is refused"
start=$(date +%s)
second=$(inside timeout 20 runuser -u varnak -- env HOME=/var/lib/varnak XDG_CONFIG_HOME=/var/lib/varnak \
    XDG_RUNTIME_DIR=/run/varnak varnak --headless 2>&1)
code=$?
[ $code -le 1 ] && [ $(($(date +%s) - start)) -lt 15 ] || fail "second instance ran (exit $code): $second"
grep -q 'already running' <<<"$second" || fail "second instance did not meet the guard: $second"

step "reload: root's settings file changed, systemctl reload"
sim clear
sleep 3
printf '[System]\nLogEnabled=true\n[HTTP]\nRun=true\nAddress=127.0.0.1\nPort=34242\n' \
    >"$tree/var/lib/varnak/tolsen.example/varnak.conf"
inside systemctl reload varnak-system.service || fail "systemctl reload failed"
page=
for _ in $(seq 50); do
    page=$(inside bash -c 'exec 3<>/dev/tcp/127.0.0.1/34242 && printf "GET /data HTTP/1.0\r\n\r\n" >&3 && cat <&3' 2>/dev/null)
    [ -n "$page" ] && break
    sleep 0.2
done
grep -q '"ch1"' <<<"$page" || fail "no web server after the reload: $page"
inside journalctl -u varnak-system --no-pager | grep -q 'Settings reloaded: HTTP/Address (unset) -> 127.0.0.1' ||
    fail "the system journal does not say what the reload changed"
grep -q 'web server listening on 127.0.0.1:34242' <<<"$(show StatusText)" || fail "STATUS: $(show StatusText)"
sleep 3
read -r _ n _ _ _ _ largest _ < <(sim pings)
[ "${n:-0}" -ge 2 ] && awk -v l="$largest" 'BEGIN { exit !(l <= 3000) }' ||
    fail "pings around the reload: $n, largest gap $largest ms"
[ "$(show NRestarts)" = 0 ] || fail "restarted by the reload"

step "health check that fails only in the sandbox: the pre-check"
# The value in the INI file's quotes, its inner quotes escaped (README).
printf '[System]\nLogEnabled=true\n[Health]\nCommand="/bin/sh -c \\"test -w /etc\\""\n' \
    >"$tree/var/lib/varnak/tolsen.example/varnak.conf"
# Run by root with the service's settings, as an administrator tries a
# configuration; the service itself runs as varnak inside its sandbox.
inside sh -c "test -w /etc" || fail "the check fails outside the sandbox too: not a test of the sandbox"
precheck=$(inside env HOME=/var/lib/varnak XDG_CONFIG_HOME=/var/lib/varnak varnak --check-health 2>&1)
code=$?
grep -q 'inside the sandbox of varnak-system.service' <<<"$precheck" ||
    fail "the pre-check does not say it ran inside the unit's sandbox: $precheck"
[ $code = 1 ] && grep -q '^FAIL' <<<"$precheck" || fail "pre-check passed a check that fails in the sandbox (exit $code): $precheck"

step "watchdog: a stopped varnak is restarted (WatchdogSec=30)"
main=$(show MainPID)
restarts=$(show NRestarts)
inside kill -STOP "$main"
ok=
for _ in $(seq 60); do
    sleep 1
    [ "$(show NRestarts)" -gt "$restarts" ] && [ "$(show SubState)" = running ] && { ok=1; break; }
done
[ -n "$ok" ] || fail "not restarted 60 s after SIGSTOP ($(show SubState), restarts $(show NRestarts))"
[ "$(show MainPID)" != "$main" ] || fail "same MainPID after the watchdog"

step "purge leaves no enablement link; a reinstall starts disabled"
inside test -L /etc/systemd/system/multi-user.target.wants/varnak-system.service || fail "enable made no link"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq varnak >/dev/null 2>&1 || fail "purge failed"
inside test -e /etc/systemd/system/multi-user.target.wants/varnak-system.service && fail "purge left the enablement link"
inside test -e /var/lib/varnak && fail "purge left /var/lib/varnak"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /opt/varnak-test/varnak.deb >/dev/null 2>&1 || fail "reinstall failed"
[ "$(inside systemctl is-enabled varnak-system.service 2>/dev/null)" = disabled ] ||
    fail "after purge and reinstall: $(inside systemctl is-enabled varnak-system.service)"
inside id varnak >/dev/null || fail "the system user is gone"

[ $failures -eq 0 ] || { inside journalctl -u varnak-system --no-pager | tail -30; exit 1; }
echo "systemd: READY/STATUS, guard, reload without a ping gap (largest $largest ms), watchdog restart, purge as expected; varnak alone brings $count packages ($count_min without recommended ones)"

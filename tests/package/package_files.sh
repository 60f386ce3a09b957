#!/usr/bin/env bash
# Checks the unpacked Debian package (package_deb.sh) and a cmake --install of
# the same build: control fields and dependencies, every file where the
# desktop, udev and systemd look for it, the desktop entry and metainfo
# through their validators, the maintainer scripts with and without a working
# udevadm, and the installed binary's --version.
#   package_files.sh <package-dir> <version> <source-dir> <cmake> <build-dir>
set -euo pipefail
pkg=$1 version=$2 src=$3 cmake=$4 build=$5
root=$pkg/root deb=$pkg/varnak.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
field() { dpkg-deb -f "$deb" "$1"; }

# Control: names, version, and the Debian packages of the libraries each
# one's binaries link: the headless package none of a GUI, the desktop
# package the Qt GUI libraries and varnak itself.
desktop_deb=$pkg/varnak-desktop.deb
dfield() { dpkg-deb -f "$desktop_deb" "$1"; }
[ "$(field Package)" = varnak ] || fail "Package: $(field Package)"
[ "$(dfield Package)" = varnak-desktop ] || fail "Package: $(dfield Package)"
# The package version is the release with the Debian revision 1.
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version), project $version"
[ "$(dfield Version)" = "$version-1" ] || fail "varnak-desktop Version: $(dfield Version)"
arch=$(dpkg --print-architecture)
[ "$(readlink "$deb")" = "varnak_$version-1_$arch.deb" ] || fail "package file $(readlink "$deb")"
[ "$(readlink "$desktop_deb")" = "varnak-desktop_$version-1_$arch.deb" ] ||
    fail "package file $(readlink "$desktop_deb")"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
names() { tr ',|' '\n\n' <<<"$1" | awk '{print $1}' | sed '/^$/d'; }
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt5core5a libqt5network5 libhidapi-hidraw0 libhttp-parser2.9 procps; do
    names "$depends" | grep -qxF "$lib" || fail "varnak Depends lacks $lib: $depends"
done
gui=$(names "$depends" | grep -E '^(libqt5(gui|widgets|dbus|xcb|opengl|svg)|libx|libgl|libegl|libwayland|libgtk|libgdk|libxcb|libdrm|libfontconfig|libfreetype|libharfbuzz|libpng|libmtdev|libinput|libxkb|hicolor)' || true)
[ -z "$gui" ] || fail "varnak (headless) depends on GUI libraries: $gui"
[ -z "$(field Recommends)" ] || fail "varnak recommends $(field Recommends)"
ddepends=$(dfield Depends)
grep -qE "(^|, )varnak \(= $version-1\)(,|$)" <<<"$ddepends" ||
    fail "varnak-desktop does not depend on varnak (= $version-1): $ddepends"
for lib in libqt5core5a libqt5gui5 libqt5widgets5; do
    names "$ddepends" | grep -qxF "$lib" || fail "varnak-desktop Depends lacks $lib: $ddepends"
done
# Which file lands in which package: the window module and what only a
# desktop shows in varnak-desktop, everything else in varnak.
desktop_files='^\./usr/(lib/varnak/varnak-desktop\.so|share/(applications|metainfo|icons/hicolor|doc/varnak-desktop)/.*|share/lintian/overrides/varnak-desktop)$'
misplaced=$(cd "$pkg/varnak" && find . -path ./DEBIAN -prune -o -type f -print | grep -E "$desktop_files" || true)
[ -z "$misplaced" ] || fail "desktop files in varnak: $misplaced"
misplaced=$(cd "$pkg/varnak-desktop" && find . -path ./DEBIAN -prune -o -type f -print | grep -Ev "$desktop_files" || true)
[ -z "$misplaced" ] || fail "files of varnak in varnak-desktop: $misplaced"
for file in usr/bin/varnak usr/bin/varnak-dfupack usr/lib/systemd/system/varnak-system.service \
    usr/lib/systemd/user/varnak.service usr/lib/sysusers.d/varnak.conf usr/share/man/man1/varnak.1.gz \
    usr/share/doc/varnak/README.md usr/share/doc/varnak/copyright; do
    [ -f "$pkg/varnak/$file" ] || fail "varnak lacks /$file"
done
[ -n "$(ls "$pkg/varnak/usr/lib/udev/rules.d/" 2>/dev/null)" ] || fail "varnak lacks the udev rules"
for file in usr/lib/varnak/varnak-desktop.so usr/share/doc/varnak-desktop/copyright \
    usr/share/doc/varnak-desktop/changelog.Debian.gz; do
    [ -f "$pkg/varnak-desktop/$file" ] || fail "varnak-desktop lacks /$file"
done
[ -n "$(ls "$pkg/varnak-desktop/usr/share/applications/"*.desktop 2>/dev/null)" ] ||
    fail "varnak-desktop lacks the desktop entry"
# The executable itself links no GUI library.
gui_linked=$(objdump -p "$pkg/varnak/usr/bin/varnak" | awk '/NEEDED/ {print $2}' | grep -E 'Gui|Widgets|libX|libGL|xcb' || true)
[ -z "$gui_linked" ] || fail "/usr/bin/varnak links $gui_linked"
# Only the program's own files: no test double, no test, no header.
unexpected=$(cd "$root" && find . -type f | grep -Ev '^\./usr/(bin/varnak[-a-z]*|share/(applications|metainfo|icons/hicolor|doc/varnak(-desktop)?)/.*|share/man/man1/varnak(-dfupack)?\.1\.gz|share/lintian/overrides/varnak(-desktop)?|lib/udev/rules\.d/.*|lib/systemd/(user|system)/.*|lib/sysusers\.d/varnak\.conf|lib/varnak/varnak-desktop\.so)$' || true)
[ -z "$unexpected" ] || fail "files outside the expected folders: $unexpected"
# Beside the README: the copyright (machine-readable), the changelog and the
# pictures the README links to.
doc=$root/usr/share/doc/varnak
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "copyright not in the machine-readable format"
# A package with a Debian revision names its changelog changelog.Debian.
zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^varnak ($version-1) " ||
    fail "changelog.Debian does not name $version-1"
[ ! -e "$doc/changelog.gz" ] || fail "changelog.gz besides changelog.Debian.gz"
for picture in $(grep -oE 'docs/[a-z0-9-]*\.(png|schema\.json)' "$doc/README.md" | sort -u); do
    [ -f "$doc/$picture" ] || fail "README's $picture not installed"
done
(cd "$root" && find . -type f) | grep -q hidsim && fail "the simulated board is packaged"

# The programs run from their installed place: the monitor and the firmware
# package tool, each telling this version.
for prog in varnak varnak-dfupack; do
    [ -x "$root/usr/bin/$prog" ] || fail "no /usr/bin/$prog"
done
for bin in "$root"/usr/bin/*; do
    prog=$(basename "$bin")
    out=$(QT_QPA_PLATFORM=offscreen HOME=$work XDG_RUNTIME_DIR=$work "$bin" --version 2>/dev/null) \
        || fail "$prog --version exited $?"
    [ "$out" = "$prog $version" ] || fail "$prog --version printed '$out'"
done

# Desktop entry: validated, its command installed, its icon in every size.
desktop=("$root"/usr/share/applications/*.desktop)
[ ${#desktop[@]} -eq 1 ] && [ -f "${desktop[0]}" ] || fail "expected one desktop entry"
desktop=${desktop[0]}
desktop-file-validate "$desktop" || fail "desktop-file-validate $(basename "$desktop")"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not installed in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = varnak ] || fail "Icon=$icon"
for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ -f "$png" ] || { fail "no $size px icon"; continue; }
    dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png") \
        || fail "$png is not a PNG"
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

# AppStream metainfo: validated offline, names the desktop entry and this release.
meta=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#meta[@]} -eq 1 ] && [ -f "${meta[0]}" ] || fail "expected one metainfo file"
meta=${meta[0]}
appstreamcli validate --no-net "$meta" || fail "appstreamcli validate $(basename "$meta")"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$meta" \
    || fail "metainfo does not launch $(basename "$desktop")"
grep -q "<id>$(basename "$desktop" .desktop)</id>" "$meta" || fail "metainfo id is not the desktop id"
grep -q "<release version=\"$version\"" "$meta" || fail "metainfo lacks release $version"

# udev rules: the resource's rules, under a name read before 73-seat-late.rules
# (which acts on the uaccess tag).
rules=("$root"/usr/lib/udev/rules.d/*.rules)
[ ${#rules[@]} -eq 1 ] && [ -f "${rules[0]}" ] || fail "expected one udev rules file"
name=$(basename "${rules[0]}")
[[ "$name" < 73-seat-late.rules ]] || fail "$name sorts after 73-seat-late.rules"
cmp -s "${rules[0]}" "$src/resources/unix/99-tolsen-hid.rules" || fail "$name differs from the resource"
for product in a26d a26e a26a; do
    grep -E "ATTRS\{idVendor\}==\"0483\", ATTRS\{idProduct\}==\"$product\"" "${rules[0]}" \
        | grep -F 'MODE="0660"' | grep -F 'GROUP="plugdev"' | grep -qF 'TAG+="uaccess"' \
        || fail "$name: no 0660/plugdev/uaccess rule for 0483:$product"
done

# The window module, where the installed binary looks for it: a start with
# one of Qt's window options goes to the module, whose QApplication takes the
# option and whose parser then refuses the unknown one.
[ -f "$root/usr/lib/varnak/varnak-desktop.so" ] || fail "no window module usr/lib/varnak/varnak-desktop.so"
out=$(HOME=$work XDG_RUNTIME_DIR=$work "$root/usr/bin/varnak" -platform offscreen --bogus 2>&1) \
    && fail "varnak --bogus exited 0"
grep -q "Unknown option 'bogus'" <<<"$out" || fail "the window module did not run: $out"

# systemd user unit: the installed binary in its headless mode, telling
# systemd that it lives.
unit=$root/usr/lib/systemd/user/varnak.service
[ -f "$unit" ] || fail "no user unit varnak.service"
grep -qx 'ExecStart=/usr/bin/varnak --headless' "$unit" || fail "unit ExecStart: $(grep ExecStart "$unit")"
grep -q 'QT_QPA_PLATFORM' "$unit" && fail "the user unit still sets a Qt platform"
grep -qx 'WantedBy=default.target' "$unit" || fail "unit is not wanted by default.target"
# Both units: SIGHUP reloads, and a start that hangs before READY is killed
# after the 30 s the README promises (not systemd's default 90 s and more).
for u in "$unit" "$root/usr/lib/systemd/system/varnak-system.service"; do
    for line in 'ExecReload=/bin/kill -HUP $MAINPID' TimeoutStartSec=30 TimeoutStartFailureMode=kill; do
        grep -qxF "$line" "$u" || fail "$(basename "$u") lacks $line"
    done
done
# The user unit keeps the user manager's private runtime folder for the
# single-instance guard (/run/user/<uid>, 0700): it sets no other.
grep -Eq '^(RuntimeDirectory|Environment=.*XDG_RUNTIME_DIR)' "$unit" &&
    fail "the user unit moves the runtime folder: $(grep -E 'RuntimeDirectory|XDG_RUNTIME_DIR' "$unit")"

# systemd system unit: the system user of the sysusers.d file, in the group
# the udev rules name, settings and journal in the unit's own folders, a
# watchdog, and the sandbox.
sunit=$root/usr/lib/systemd/system/varnak-system.service
exposure=unknown
sysusers=$root/usr/lib/sysusers.d/varnak.conf
[ -f "$sunit" ] || fail "no system unit varnak-system.service"
[ -f "$sysusers" ] || fail "no sysusers.d/varnak.conf"
user=$(sed -n 's/^User=//p' "$sunit")
[ "$user" = varnak ] || fail "system unit User=$user"
grep -Eq "^u $user " "$sysusers" || fail "sysusers.d does not create $user"
grep -qx "m $user plugdev" "$sysusers" || fail "sysusers.d does not put $user into plugdev"
for line in 'ExecStart=/usr/bin/varnak --headless' Type=notify WatchdogSec=30 StateDirectory=varnak \
    LogsDirectory=varnak RuntimeDirectory=varnak RuntimeDirectoryMode=0700 \
    'Environment=HOME=/var/lib/varnak XDG_CONFIG_HOME=/var/lib/varnak XDG_DATA_HOME=/var/log/varnak' \
    'Environment=XDG_CACHE_HOME=/var/cache/varnak XDG_RUNTIME_DIR=/run/varnak' NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    'DeviceAllow=char-hidraw rw' 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' \
    WantedBy=multi-user.target; do
    grep -qxF "$line" "$sunit" || fail "system unit lacks $line"
done
grep -Eq '^Environment=.*XDG_CONFIG_HOME=/var/lib/varnak( |$)' "$sunit" \
    || fail "system unit does not keep the settings in its StateDirectory"
grep -Eq '^Environment=.*XDG_DATA_HOME=/var/log/varnak( |$)' "$sunit" \
    || fail "system unit does not keep the journal in its LogsDirectory"
# systemd's own checks, on copies that name the unpacked binary.
if command -v systemd-analyze >/dev/null 2>&1; then
    mkdir -p "$work/units"
    for u in "$unit" "$sunit"; do
        sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$u" >"$work/units/$(basename "$u")"
        systemd-analyze verify "$work/units/$(basename "$u")" || fail "systemd-analyze verify $(basename "$u")"
    done
    exposure=$(systemd-analyze security --offline=true "$work/units/varnak-system.service" 2>/dev/null \
        | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    awk -v e="${exposure:-10}" 'BEGIN { exit !(e <= 2.0) }' \
        || fail "system unit exposure ${exposure:-unknown}, more than 2.0"
fi

# Maintainer scripts: reload and re-trigger udev when it runs, succeed when
# udevadm fails (chroot, container) or is missing.
fake=$work/fakebin
mkdir -p "$fake"
for script in postinst prerm postrm; do
    [ $script = prerm ] && { [ -x "$pkg/control/prerm" ] || fail "no executable prerm"; continue; }
    [ -x "$pkg/control/$script" ] || { fail "no executable $script"; continue; }
    arg=configure
    [ $script = postrm ] && arg=remove
    printf '#!/bin/sh\necho "$*" >>%s/udevadm.calls\nexit 0\n' "$work" >"$fake/udevadm"
    chmod +x "$fake/udevadm"
    rm -f "$work/udevadm.calls"
    PATH=$fake /bin/sh "$pkg/control/$script" $arg || fail "$script $arg exited $?"
    grep -qx 'control --reload-rules' "$work/udevadm.calls" 2>/dev/null || fail "$script does not reload the rules"
    printf '#!/bin/sh\necho "Failed to send reload request: No such file or directory" >&2\nexit 1\n' >"$fake/udevadm"
    PATH=$fake /bin/sh "$pkg/control/$script" $arg || fail "$script $arg fails when udevadm fails"
    rm "$fake/udevadm"
    PATH=$fake /bin/sh "$pkg/control/$script" $arg || fail "$script $arg fails without udevadm"
done
printf '#!/bin/sh\necho "$*" >>%s/udevadm.calls\n' "$work" >"$fake/udevadm"
chmod +x "$fake/udevadm"
rm -f "$work/udevadm.calls"
PATH=$fake /bin/sh "$pkg/control/postinst" configure
grep -q '^trigger .*--subsystem-match=hidraw' "$work/udevadm.calls" || fail "postinst does not re-trigger hidraw devices"

# Purge removes the units' enablement links (those of their [Install]
# sections), as Debian's helpers do, and the settings and journal; remove
# keeps them. DPKG_ROOT is the root dpkg works on.
droot=$work/dpkgroot
links=(etc/systemd/system/multi-user.target.wants/varnak-system.service
    etc/systemd/user/default.target.wants/varnak.service)
for action in remove purge; do
    rm -rf "$droot"
    for link in "${links[@]}"; do
        mkdir -p "$droot/$(dirname "$link")"
        ln -s "/usr/lib/systemd/${link#etc/systemd/}" "$droot/$link"
    done
    mkdir -p "$droot/var/lib/varnak/tolsen.example" "$droot/var/log/varnak" "$droot/etc/systemd/system/other.wants"
    touch "$droot/var/lib/varnak/tolsen.example/varnak.conf"
    ln -s /usr/lib/systemd/system/other.service "$droot/etc/systemd/system/other.wants/other.service"
    DPKG_ROOT=$droot PATH=$fake:/usr/bin:/bin /bin/sh "$pkg/control/postrm" $action ||
        fail "postrm $action exited $?"
    for link in "${links[@]}"; do
        if [ $action = purge ]; then
            [ ! -L "$droot/$link" ] || fail "purge left /$link"
        else
            [ -L "$droot/$link" ] || fail "remove took /$link (the administrator's choice)"
        fi
    done
    [ -L "$droot/etc/systemd/system/other.wants/other.service" ] || fail "postrm $action took another unit's link"
    if [ $action = purge ]; then
        [ ! -e "$droot/var/lib/varnak" ] && [ ! -e "$droot/var/log/varnak" ] || fail "purge left the settings or journal"
    else
        [ -f "$droot/var/lib/varnak/tolsen.example/varnak.conf" ] || fail "remove took the settings"
    fi
done

# cmake --install to another prefix: the same files, the unit naming that prefix.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install exited $?"
diff <(cd "$root/usr" && find . -type f | sort) <(cd "$prefix" && find . -type f | sort) \
    || fail "cmake --install and the package install different files"
for u in user/varnak.service system/varnak-system.service; do
    grep -qx "ExecStart=$prefix/bin/varnak --headless" "$prefix/lib/systemd/$u" \
        || fail "installed unit $u: $(grep ExecStart "$prefix/lib/systemd/$u")"
done

[ $failures -eq 0 ] || exit 1
echo "package: control and split (varnak headless, varnak-desktop), files, desktop entry, icons, metainfo, udev rules, units (system unit exposure $exposure), sysusers, maintainer scripts, cmake --install as expected"

#!/usr/bin/env bash
# Checks the built Debian packages: their contents, modes and conffiles, the
# binaries' architecture, lintian, the desktop entries, the sudo rule and the
# setup script as installed; then installs the amd64 packages inside the
# sandbox (as root) and checks what the maintainer scripts set up.
#   package_check.sh PACKAGE_DIR
set -uo pipefail
dir=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$("$src/scripts/package-version")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# contents DEB: "MODE PATH" per file, sorted.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $6 }' | sort; }

expect_contents() {
    local deb=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | sort)
    got=$(contents "$deb")
    if [[ "$got" == "$want" ]]; then
        ok "contents of $(basename "$deb")"
    else
        fail "contents of $(basename "$deb"):"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
    fi
}

for arch in amd64 arm64; do
    qinfo=$dir/qinfo_${version}_$arch.deb
    kma=$dir/kma_${version}_$arch.deb
    buttons=$dir/kma-buttons_${version}_$arch.deb
    autorotate=$dir/kma-autorotate_${version}_$arch.deb
    setup=$dir/qv-display-setup_${version}_$arch.deb
    plugin=$dir/xfce4-kma-rotation-lock-plugin_${version}_$arch.deb
    [[ -f "$qinfo" && -f "$kma" && -f "$buttons" && -f "$autorotate" && -f "$setup" && -f "$plugin" ]] ||
        { fail "missing packages for $arch"; continue; }
    expect_contents "$qinfo" \
        "-rwxr-xr-x ./usr/bin/qinfo" \
        "-rw-r--r-- ./usr/share/applications/qinfo.desktop" \
        "-rw-r--r-- ./usr/share/doc/qinfo/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/qinfo/copyright" \
        "-rw-r--r-- ./usr/share/man/man1/qinfo.1.gz" \
        "-rw-r--r-- ./usr/share/metainfo/org.quorvel.qinfo.metainfo.xml" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/qinfo.png" \
        "-rw-r--r-- ./usr/share/locale/de/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/es/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/fr/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/ja/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/pt_BR/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/ru/LC_MESSAGES/qinfo.mo" \
        "-rw-r--r-- ./usr/share/locale/zh_CN/LC_MESSAGES/qinfo.mo"
    expect_contents "$kma" \
        "-rw-r--r-- ./etc/kma/known_keys.cfg" \
        "-r--r----- ./etc/sudoers.d/kma" \
        "-rwxr-xr-x ./usr/bin/kma" \
        "-rw-r--r-- ./usr/share/applications/kma.desktop" \
        "-rw-r--r-- ./usr/share/doc/kma/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/kma/copyright" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kma.png" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kma_0.png" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kma_1.png" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kma_2.png" \
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/kma_3.png" \
        "-rw-r--r-- ./usr/share/man/man1/kma.1.gz" \
        "-rw-r--r-- ./usr/share/metainfo/org.quorvel.kma.metainfo.xml" \
        "-rw-r--r-- ./usr/share/locale/de/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/es/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/fr/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/ja/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/pt_BR/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/ru/LC_MESSAGES/kma.mo" \
        "-rw-r--r-- ./usr/share/locale/zh_CN/LC_MESSAGES/kma.mo"
    expect_contents "$buttons" \
        "-rw-r--r-- ./etc/xdg/autostart/kma-buttons.desktop" \
        "-rwxr-xr-x ./usr/bin/kma-buttons" \
        "-rw-r--r-- ./usr/share/doc/kma-buttons/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/kma-buttons/copyright" \
        "-rw-r--r-- ./usr/share/man/man1/kma-buttons.1.gz"
    expect_contents "$autorotate" \
        "-rw-r--r-- ./etc/xdg/autostart/kma-autorotate.desktop" \
        "-rwxr-xr-x ./usr/bin/kma-autorotate" \
        "-rw-r--r-- ./usr/share/dbus-1/interfaces/org.quorvel.Autorotate.xml" \
        "-rw-r--r-- ./usr/share/doc/kma-autorotate/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/kma-autorotate/copyright" \
        "-rw-r--r-- ./usr/share/man/man1/kma-autorotate.1.gz"
    expect_contents "$setup" \
        "-rwxr-xr-x ./usr/libexec/qv-display-setup/turn-panel" \
        "-rwxr-xr-x ./usr/share/lightdm/qv-display-setup.sh" \
        "-rwxr-xr-x ./usr/share/lightdm/qv-session-setup.sh" \
        "-rw-r--r-- ./usr/share/lightdm/lightdm.conf.d/60-qv-display-setup.conf" \
        "-rw-r--r-- ./usr/share/doc/qv-display-setup/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/qv-display-setup/copyright"
    multiarch=$([[ $arch == arm64 ]] && echo aarch64-linux-gnu || echo x86_64-linux-gnu)
    # Its icons, in colour and symbolic, for each look; its catalogues.
    plugin_files=()
    for look in following locked no-accelerometer refused not-running; do
        plugin_files+=("-rw-r--r-- ./usr/share/icons/hicolor/scalable/status/kma-rotation-$look.svg"
            "-rw-r--r-- ./usr/share/icons/hicolor/scalable/status/kma-rotation-$look-symbolic.svg")
        for size in 16 22 24 32 48; do
            plugin_files+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x$size/status/kma-rotation-$look-symbolic.symbolic.png")
        done
    done
    for lang in de es fr ja pt_BR ru zh_CN; do
        plugin_files+=("-rw-r--r-- ./usr/share/locale/$lang/LC_MESSAGES/kma-rotation-lock.mo")
    done
    expect_contents "$plugin" \
        "-rw-r--r-- ./usr/lib/$multiarch/xfce4/panel/plugins/libkma-rotation-lock.so" \
        "-rw-r--r-- ./usr/share/xfce4/panel/plugins/kma-rotation-lock.desktop" \
        "-rw-r--r-- ./usr/share/doc/xfce4-kma-rotation-lock-plugin/changelog.gz" \
        "-rw-r--r-- ./usr/share/doc/xfce4-kma-rotation-lock-plugin/copyright" \
        "${plugin_files[@]}"
    # The binaries are built for the package's architecture.
    want_machine=$([[ $arch == arm64 ]] && echo AArch64 || echo "Advanced Micro Devices X86-64")
    for deb in "$qinfo" "$kma" "$buttons" "$autorotate" "$setup" "$plugin"; do
        x=$work/x-$arch-$(basename "$deb" .deb)
        dpkg-deb -x "$deb" "$x"
        for bin in "$x"/usr/bin/* "$x"/usr/libexec/*/* "$x"/usr/lib/*/xfce4/panel/plugins/*.so; do
            [[ -e "$bin" ]] || continue
            machine=$(readelf -h "$bin" | sed -n 's/^ *Machine: *//p')
            if [[ "$machine" == "$want_machine" ]]; then
                ok "$(basename "$bin") ($arch) is $machine ELF"
            else
                fail "$(basename "$bin") ($arch) is '$machine'"
            fi
        done
    done

    conffiles=$(dpkg-deb -I "$kma" conffiles | sort | tr '\n' ' ')
    if [[ "$conffiles" == "/etc/kma/known_keys.cfg /etc/sudoers.d/kma " ]]; then
        ok "conffiles ($arch)"
    else
        fail "conffiles ($arch): $conffiles"
    fi
    conffiles=$(dpkg-deb -I "$buttons" conffiles | tr '\n' ' ')
    if [[ "$conffiles" == "/etc/xdg/autostart/kma-buttons.desktop " ]]; then
        ok "kma-buttons conffiles ($arch)"
    else
        fail "kma-buttons conffiles ($arch): $conffiles"
    fi
    conffiles=$(dpkg-deb -I "$autorotate" conffiles | tr '\n' ' ')
    if [[ "$conffiles" == "/etc/xdg/autostart/kma-autorotate.desktop " ]]; then
        ok "kma-autorotate conffiles ($arch)"
    else
        fail "kma-autorotate conffiles ($arch): $conffiles"
    fi
    if [[ "$(dpkg-deb -f "$kma" Suggests)" == "kma-buttons, kma-autorotate" ]]; then
        ok "kma suggests kma-buttons and kma-autorotate ($arch)"
    else
        fail "kma suggests: $(dpkg-deb -f "$kma" Suggests) ($arch)"
    fi
    # The button: only with the panel and the program it is a client of.
    if [[ "$(dpkg-deb -f "$plugin" Depends)" == *"xfce4-panel (>= 4.18), kma-autorotate (= $version)"* ]]; then
        ok "the panel's button depends on the panel and on kma-autorotate of its build ($arch)"
    else
        fail "the panel's button depends on: $(dpkg-deb -f "$plugin" Depends) ($arch)"
    fi
    if [[ "$(dpkg-deb -f "$autorotate" Recommends)" == "qv-display-setup, iio-sensor-proxy, polkitd" ]]; then
        ok "kma-autorotate recommends the setup script, the sensor service and what lets it claim the sensor ($arch)"
    else
        fail "kma-autorotate recommends: $(dpkg-deb -f "$autorotate" Recommends) ($arch)"
    fi
done

# lintian as an upload to Debian meets it: no error and no warning, the
# informational and pedantic tags shown, and no override anywhere (none of
# our packages ships one, so nothing is hidden).
if lintian --fail-on error,warning --display-info --pedantic --show-overrides "$dir"/*.deb >"$work/lintian.log" 2>&1; then
    ok "lintian: no errors or warnings ($(grep -c '^I:' "$work/lintian.log") informational, $(grep -c '^P:' "$work/lintian.log") pedantic)"
else
    fail "lintian:"$'\n'"$(cat "$work/lintian.log")"
fi
overrides=$(grep '^O:' "$work/lintian.log")
if [[ -z $overrides ]]; then ok "lintian: no override"; else fail "lintian: overrides:"$'\n'"$overrides"; fi

# The files as installed.
x=$work/x-amd64-kma_${version}_amd64
dpkg-deb -x "$dir/qv-display-setup_${version}_amd64.deb" "$work/x-setup"
# run WHAT COMMAND...: ok or fail by the command's status.
run() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
run "desktop entries" desktop-file-validate "$x/usr/share/applications/kma.desktop" \
    "$work/x-amd64-qinfo_${version}_amd64/usr/share/applications/qinfo.desktop"
for program in kma-buttons kma-autorotate; do
    entry=$work/x-amd64-${program}_${version}_amd64/etc/xdg/autostart/$program.desktop
    run "$program's autostart entry" desktop-file-validate "$entry"
    run "$program's autostart entry can be turned off in Xfce and shows everywhere" bash -c \
        "grep -qx X-XFCE-Autostart-Override=true '$entry' && ! grep -q '^OnlyShowIn' '$entry'"
done
entry=$work/x-amd64-xfce4-kma-rotation-lock-plugin_${version}_amd64/usr/share/xfce4/panel/plugins/kma-rotation-lock.desktop
run "the panel's button is an external plugin, its entry translated" bash -c \
    "grep -qx 'X-XFCE-Internal=false' '$entry' && grep -qx 'X-XFCE-Module=kma-rotation-lock' '$entry' &&
     grep -qFx 'Name[de]=Drehsperre' '$entry'"
run "kma-autorotate's autostart entry carries its translations" \
    grep -qFx 'Name[de]=Automatische Drehung' "$work/x-amd64-kma-autorotate_${version}_amd64/etc/xdg/autostart/kma-autorotate.desktop"
run "AppStream metadata" appstreamcli validate --no-net \
    "$x/usr/share/metainfo/org.quorvel.kma.metainfo.xml" \
    "$work/x-amd64-qinfo_${version}_amd64/usr/share/metainfo/org.quorvel.qinfo.metainfo.xml"
run "the desktop entries carry their translations" bash -c \
    "grep -qFx 'Name[de]=Über Quorvel OS' '$work/x-amd64-qinfo_${version}_amd64/usr/share/applications/qinfo.desktop' &&
     grep -qFx 'GenericName[ja]=画面アシスタント' '$x/usr/share/applications/kma.desktop'"
run "visudo -cf on the sudo rule" visudo -q -c -f "$x/etc/sudoers.d/kma"
run "shellcheck on the setup script" shellcheck "$work/x-setup/usr/share/lightdm/qv-display-setup.sh"
run "shellcheck on the session setup script" shellcheck "$work/x-setup/usr/share/lightdm/qv-session-setup.sh"

# Installed on a system (inside the sandbox, so nothing outside changes).
if [[ $(id -u) == 0 ]]; then
    # Empty fakes of /etc, /usr and /var: the sandbox overlays them.
    mkdir -p "$work/system/etc" "$work/system/usr" "$work/system/var"
    if "$src/scripts/sandbox" --fake "$work/system" -- "$src/tests/system/package_install_check.sh" "$dir" "$version"; then
        ok "installed, configured, upgraded and purged in the sandbox"
    else
        fail "the installation check"
    fi
else
    echo "skip: the installation check needs root"
fi

if ((failures > 0)); then
    echo "$failures package check(s) failed" >&2
    exit 1
fi
echo "PASS: packages checked"

#!/usr/bin/env bash
# The login screen in the stored orientation: Debian's real LightDM, with
# the display setup script package installed, starts its X server (Xvfb
# behind a small wrapper: LightDM passes VT options that Xvfb refuses), runs
# the script without an argument before its greeter, and reaches the greeter
# (lightdm-gtk-greeter) whatever /etc/qv/rotation holds: LightDM stops the
# seat when that script fails. The script's helper turn-panel is a recorder
# here (the virtual server has no DSI panel and does not turn), so that the
# turn the script asks for is seen. Runs inside scripts/sandbox as root, with /etc, /usr and /var
# overlaid:
#   login_screen_test.sh PACKAGE_DIR VERSION
# shellcheck disable=SC2015
set -uo pipefail
dir=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT

dpkg -i "$dir/qv-display-setup_${version}_$(dpkg --print-architecture).deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; exit 1; }
cp "$here/../fixtures/display-tools/usr/libexec/qv-display-setup/turn-panel" /usr/libexec/qv-display-setup/
mkdir -p /var/log/qv /etc/qv

# The machine as LightDM expects it: its own /run with a system bus, no
# console to switch, fresh state folders.
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/dbus
dbus-daemon --system --nofork --nopidfile >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -S /run/dbus/system_bus_socket || { echo "FAIL: no system bus" >&2; exit 1; }
[[ ! -e /dev/tty0 ]] || mount --bind /dev/null /dev/tty0
for d in /var/lib/lightdm /var/log/lightdm /var/cache/lightdm; do
    mkdir -p "$d"
    mount -t tmpfs -o mode=750 tmpfs "$d"
    chown lightdm:lightdm "$d"
done
cat >/usr/local/bin/qv-test-xserver <<'EOF'
#!/bin/sh
# LightDM's X server: Xvfb on the display it names, with its authority file.
display=$1
shift
auth=""
while [ "$#" -gt 0 ]; do
    case $1 in
        -auth) auth=$2; shift 2 ;;
        *) shift ;;
    esac
done
exec Xvfb "$display" -nolock -nolisten tcp -auth "$auth" -screen 0 720x1280x24
EOF
chmod 755 /usr/local/bin/qv-test-xserver
mkdir -p /etc/lightdm/lightdm.conf.d
printf '[Seat:*]\nxserver-command=/usr/local/bin/qv-test-xserver\n' >/etc/lightdm/lightdm.conf.d/90-test-xserver.conf

descendants() { # descendants PID: the ids of the processes PID started, and theirs
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        descendants "$child"
    done
}

# case | what /etc/qv/rotation holds (backslash escapes; "missing": none) |
# the turn the script asks its helper for ("-": none, touch mapped only)
cases=(
    "the stored rotation|left\n|left"
    "another one|Inverted|inverted"
    "missing|missing|-"
    "corrupt|side\0ways\n\n|-"
)
for row in "${cases[@]}"; do
    IFS='|' read -r what content turn <<<"$row"
    rm -f /etc/qv/rotation /var/log/qv/tools.log
    [[ "$content" == missing ]] || printf '%b' "$content" >/etc/qv/rotation
    before=$(od -c /etc/qv/rotation 2>/dev/null)
    rm -f /var/log/lightdm/*
    # (With a DISPLAY LightDM would nest its server in that one.)
    env -u DISPLAY lightdm --debug >"$work/lightdm.log" 2>&1 &
    lightdm=$!
    if wait_for 60 grep -aq 'Greeter connected' "$work/lightdm.log"; then
        pass "$what: the greeter is reached"
    else
        fail "$what: no greeter: $(tail -n 40 "$work/lightdm.log"; cat /var/log/lightdm/x-0.log 2>/dev/null)"
    fi
    # The script ran, once, without an argument, before the greeter started.
    script_at=$(grep -a -n 'Launching process [0-9]*: /usr/share/lightdm/qv-display-setup.sh' "$work/lightdm.log" | cut -d: -f1)
    greeter_at=$(grep -a -n 'Greeter connected' "$work/lightdm.log" | head -n 1 | cut -d: -f1)
    check "$what: the display setup script ran once, without an argument" \
        "/usr/share/lightdm/qv-display-setup.sh" \
        "$(grep -a -o 'Launching process [0-9]*: /usr/share/lightdm/qv-display-setup.sh.*' "$work/lightdm.log" | sed 's/^[^/]*//')"
    ((${script_at:-999999} < ${greeter_at:-0})) && pass "$what: before the greeter" || fail "$what: not before the greeter"
    want="turn-panel --map"
    [[ "$turn" == - ]] || want="turn-panel $turn"
    check "$what: the turn asked of the helper" "$want" "$(cat /var/log/qv/tools.log 2>/dev/null)"
    check "$what: the file is left as it was" "$before" "$(od -c /etc/qv/rotation 2>/dev/null)"
    # LightDM stops its greeter and X server first. Never waited for
    # unbounded: a LightDM that has not stopped after 30 s is said, and it
    # and what it started are ended by their ids.
    kill -TERM "$lightdm"
    if ! wait_for 30 ended "$lightdm"; then
        echo "note: $what: LightDM had not stopped 30 s after SIGTERM; ended with SIGKILL. Its log's end:"
        tail -n 15 "$work/lightdm.log"
        mapfile -t family < <(descendants "$lightdm")
        kill -KILL "$lightdm" "${family[@]}" 2>/dev/null
    fi
    wait "$lightdm"
    wait_for 10 bash -c '! pgrep -x Xvfb >/dev/null'
done

# ---- logging in by keyboard --------------------------------------------------
# The device test's hands on the greeter (tests/lib/greeter_login.sh): the name
# and then the password, each typed once the greeter asks for it, the
# login's answer read in LightDM's log; a wrong password is said as
# refused. The session is one that only waits, to be ended with LightDM.
# shellcheck source=tests/lib/greeter_login.sh
. "$here/../lib/greeter_login.sh"
lightdm_log=/var/log/lightdm/lightdm.log
groupadd -f users
useradd -m -g users -s /bin/bash qvtester
echo "qvtester:tap-to-log-in" | chpasswd
mkdir -p /usr/share/xsessions
printf '[Desktop Entry]\nName=waits\nExec=/bin/sleep 600\nType=Application\n' >/usr/share/xsessions/qv-waits.desktop
printf '[Seat:*]\ngreeter-session=lightdm-gtk-greeter\ngreeter-hide-users=true\nuser-session=qv-waits\n' \
    >/etc/lightdm/lightdm.conf.d/91-test-login.conf
greeter_type() { env DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 xdotool type --delay 40 "$1"; }
greeter_enter() { env DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 xdotool key Return; }
# what | the password typed | what is said ("" accepted)
logins=(
    "a wrong password|not-the-password|the login was refused: Authentication complete with return value 7: Authentication failure"
    "the right password|tap-to-log-in|"
)
for row in "${logins[@]}"; do
    IFS='|' read -r what typed said <<<"$row"
    rm -f /var/log/lightdm/*
    env -u DISPLAY lightdm --debug >"$work/lightdm.log" 2>&1 &
    lightdm=$!
    login_said=""
    if greeter_log_in qvtester "$typed" 60; then
        check "logging in, $what: LightDM's answer" "$said" ""
    else
        check "logging in, $what: LightDM's answer" "$said" "$login_said"
    fi
    kill -TERM "$lightdm"
    if ! wait_for 30 ended "$lightdm"; then
        mapfile -t family < <(descendants "$lightdm")
        kill -KILL "$lightdm" "${family[@]}" 2>/dev/null
    fi
    wait "$lightdm"
    wait_for 10 bash -c '! pgrep -x Xvfb >/dev/null'
done

echo "$passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# The device as its user meets it, inside the emulated arm64 device booted
# by systemd (scripts/arm64-device): LightDM starts Xorg with the kernel's
# modesetting driver on the emulated panel (720x1280, its connector shown
# as the device's DSI one), runs the real display setup script from our
# package and shows its greeter; the user logs in by typing on the VM's
# virtio keyboard; the stock Xfce session starts with our autostart
# entries; the touch screen and the three touch keys are kernel devices
# made with uinput; the accelerometer is the real iio-sensor-proxy reading
# a simulated one (umockdev). What the panel shows is checked from outside:
# QEMU's screendump is the picture the panel scans out, compared with the X
# server's root picture turned as the panel is turned. The eyes and the
# keyboard outside are tests/device/panel_agent.py, reached through a
# virtio serial port.
#   device_test.sh PACKAGE_DIR VERSION PICTURE_DIR
# Runs as root in the throwaway VM (no sandbox: the VM is the device).
# The backlight and the colour test are not here: the emulated panel has no
# backlight device, and the colour test draws nothing a turn changes; both
# stay in the sandbox's tests.
# The rows run from the table at the end, by name (SC2317).
# shellcheck disable=SC2015,SC2317
set -uo pipefail
dir=$1
version=$2
pictures=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"
# shellcheck source=tests/lib/e2e_lib.sh
. "$here/../lib/e2e_lib.sh"
work=$(mktemp -d)
chmod 755 "$work"
trap end_started EXIT

user=quorvel
password=tap-to-log-in
port=/dev/virtio-ports/org.quorvel.panel
W=720
H=1280

# ---- the device as its image builder makes it ----------------------------------
# Or, with QV_DEVICE_UPGRADED set, as the upgrade to Debian 13 left it
# (tests/device/upgrade.sh, in the boot before): our packages and the user
# are there, and the user's state is checked first (section 0).
upgraded=${QV_DEVICE_UPGRADED:-}
if [[ -z "$upgraded" ]]; then
    dpkg -i "$dir/qv-display-setup_${version}_arm64.deb" "$dir/qinfo_${version}_arm64.deb" "$dir/kma_${version}_arm64.deb" \
        "$dir/kma-buttons_${version}_arm64.deb" "$dir/kma-autorotate_${version}_arm64.deb" \
        "$dir/xfce4-kma-rotation-lock-plugin_${version}_arm64.deb" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; exit 1; }
    # The rotation lock's button on the default panel (the bar along the
    # top), before its clock: the image maker's change to Xfce's stock
    # panel configuration, which a new user's panel starts from.
    /usr/bin/python3 "$here/../lib/panel_with_button.py" /etc/xdg/xfce4/panel/default.xml
    groupadd -f users
    useradd -m -g users -G kma -s /bin/bash "$user"
    echo "$user:$password" | chpasswd
fi
uid=$(id -u "$user")
# What the user's commands leave behind.
drop=$work/user
mkdir "$drop"
chown "$user" "$drop"
# No GPU under emulation (as for the X server below): the window manager
# draws without its compositor, which in software takes the emulated CPU
# from everything else.
conf=/home/$user/.config/xfce4/xfconf/xfce-perchannel-xml
mkdir -p "$conf"
cat >"$conf/xfwm4.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="use_compositing" type="bool" value="false"/>
  </property>
</channel>
EOF
chown -R "$user:" "/home/$user/.config"
# The daemons say what they decide (every event, with the actions it gave)
# in the session's log, for the timeline.
echo 'export G_MESSAGES_DEBUG="kma-autorotate kma-buttons kma-rotation-lock"' >"/home/$user/.xsessionrc"
chown "$user:" "/home/$user/.xsessionrc"
# The table's button actions, once the user's own are looked at.
table_actions() {
    printf 'key:a\ncmd:touch %s/pressed\nnon:\n' "$drop" >/etc/kma/button_actions.cfg
    chmod 664 /etc/kma/button_actions.cfg
}
[[ -n "$upgraded" ]] || table_actions

# No GPU under emulation: the modesetting driver draws in software.
mkdir -p /etc/X11/xorg.conf.d
cat >/etc/X11/xorg.conf.d/20-qv-panel.conf <<'EOF'
Section "Device"
    Identifier "panel"
    Driver "modesetting"
    Option "AccelMethod" "none"
EndSection
EOF
# The panel's connector is a DSI one on the device (see dsi_connector.c).
install -m 644 /mnt/qv/share/qv-dsi-connector.so /usr/local/lib/qv-dsi-connector.so
cat >/usr/local/bin/qv-panel-xserver <<'EOF'
#!/bin/sh
LD_PRELOAD=/usr/local/lib/qv-dsi-connector.so exec /usr/bin/Xorg "$@"
EOF
chmod 755 /usr/local/bin/qv-panel-xserver
# The device asks who logs in, and starts Xfce.
mkdir -p /etc/lightdm/lightdm.conf.d
cat >/etc/lightdm/lightdm.conf.d/50-qv-device.conf <<'EOF'
[Seat:*]
xserver-command=/usr/local/bin/qv-panel-xserver
greeter-session=lightdm-gtk-greeter
greeter-hide-users=true
user-session=xfce
EOF

# ---- the hands and eyes ------------------------------------------------------------
exec {panel}<>"$port" || { echo "FAIL: no panel agent port $port" >&2; exit 1; }
ask_panel() { # ask_panel REQUEST: true when the agent outside did it; its answer in $answer
    answer=""
    echo "$*" >&"$panel"
    read -r -t 120 answer <&"$panel"
    [[ "$answer" == ok || "$answer" == "ok "* ]] || { echo "panel agent: $* -> ${answer:-no answer}" >&2; return 1; }
}
modprobe uinput
coproc inputs { /usr/bin/python3 "$here/input_devices.py"; }
started+=("$inputs_PID")
read -r -t 30 ready <&"${inputs[0]}"
[[ "${ready:-}" == ready ]] || { echo "FAIL: no uinput devices" >&2; exit 1; }
input() { # input REQUEST: a touch or a key on the kernel devices
    local reply=""
    echo "$*" >&"${inputs[1]}"
    read -r -t 10 reply <&"${inputs[0]}"
    [[ "$reply" == "done" ]]
}

# The X server as root sees it: the greeter's display or the session's.
greeter_x() { env DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 "$@"; }
session_env() {
    local pid
    pid=$(pgrep -u "$uid" -x xfce4-session | head -n 1)
    [[ -n "$pid" ]] || return 1
    tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(DBUS_SESSION_BUS_ADDRESS|HOME|USER|DISPLAY|XAUTHORITY|LANG|XDG_[A-Z_]*)='
}
in_session() { # in_session COMMAND...: runs it as the user, in the session's environment
    local vars
    mapfile -t vars < <(session_env)
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups env -i PATH=/usr/bin:/bin "${vars[@]}" "$@"
}
# The same, started in the background: $! is then the program itself.
in_session_background() { # in_session_background COMMAND... [redirections by the caller]
    local vars
    mapfile -t vars < <(session_env)
    exec setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups env -i PATH=/usr/bin:/bin "${vars[@]}" "$@"
}
ours() { pgrep -u "$uid" -x "$1"; }
turned_to() { [[ $(cat /etc/qv/rotation 2>/dev/null) == "$1" ]]; }

# The angle ImageMagick turns X's root picture by to get what the panel
# shows, for a rotation.
declare -A degrees=([normal]=0 [left]=270 [inverted]=180 [right]=90)
# Where a touch at the panel's pixel X, Y lands on the screen, for a rotation.
screen_point() { # screen_point ROTATION X Y
    case $1 in
        normal) echo "$2 $3" ;;
        left) echo "$((H - 1 - $3)) $2" ;;
        inverted) echo "$((W - 1 - $2)) $((H - 1 - $3))" ;;
        right) echo "$3 $((W - 1 - $2))" ;;
    esac
}
# The panel's pixel that shows the screen's X, Y.
panel_point() { # panel_point ROTATION X Y
    case $1 in
        normal) echo "$2 $3" ;;
        left) echo "$3 $((H - 1 - $2))" ;;
        inverted) echo "$((W - 1 - $2)) $((H - 1 - $3))" ;;
        right) echo "$((W - 1 - $3)) $2" ;;
    esac
}

# The panel's picture is X's root picture turned as ROTATION turns it: the
# two differ in at most a few pixels (a blinking cursor). Compared outside,
# where the panel's picture is taken; tried for a while: the screen settles
# after a turn, and a window mapped is drawn a while later. So X's picture
# must show something (a blank screen looks the same in every rotation) and
# be settled, the same as the one before it, before it is compared.
# X_RUNNER runs X clients on the display. The panel's picture is kept as
# PICTURE_DIR/NAME.png, X's as NAME-x.png.
drawn() { # drawn PICTURE: more than a blank screen
    local spread
    spread=$(identify -format '%[fx:standard_deviation]' "$1" 2>/dev/null) || return 1
    [[ $(awk -v s="$spread" 'BEGIN { print (s > 0.02) ? "yes" : "no" }') == yes ]]
}
panel_shows() { # panel_shows NAME ROTATION X_RUNNER...
    local name=$1 rotation=$2 end=$((SECONDS + 60)) x before
    shift 2
    x=$pictures/$name-x.png before=$pictures/$name-before-x.png
    answer="X's root picture blank"
    rm -f "$before"
    while ((SECONDS < end)); do
        if "$@" import -window root png:- >"$x" 2>/dev/null && drawn "$x"; then
            if [[ -e "$before" ]] && ask_panel "differ $name $name-before" && ((${answer#ok } <= 200)); then
                ask_panel "compare $name ${degrees[$rotation]}" && ((${answer#ok } <= 200)) && { rm -f "$before"; return 0; }
            elif [[ -e "$before" ]]; then
                answer="X's root picture still changing ($answer)"
            fi
            cp "$x" "$before"
        fi
        sleep 1  # the next picture of the same wait, a second on
    done
    rm -f "$before"
    echo "the panel and X's root picture turned $rotation: $answer" >&2
    return 1
}

# A panel point where a tap presses nothing: the screen there is the bare
# desktop, beside kma's window (right of it, else below or above it) and
# away from Xfce's panels (the bar along the top, the dock in the bottom
# middle). Without kma's window showing, the panel's 100,300.
free_panel_point() { # free_panel_point ROTATION: prints the panel's X Y
    local win sw sh x y w h left right top bottom sx sy
    win=$(in_session xdotool search --onlyvisible --name '^Kelmora \(V2\.0\.5\)$' 2>/dev/null | head -n 1)
    read -r sw sh < <(in_session xdotool getdisplaygeometry 2>/dev/null)
    if [[ -z "$win" || -z "${sh:-}" ]]; then
        echo 100 300
        return
    fi
    read -r x y w h < <(in_session xwininfo -id "$win" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
    read -r left right top bottom < <(in_session xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= //p' | tr -d ',' | grep . || echo 0 0 0 0)
    x=$((x - left)) y=$((y - top)) w=$((w + left + right)) h=$((h + top + bottom))
    if ((sw - x - w >= 80)); then
        sx=$(((x + w + sw) / 2)) sy=$((sh / 2))
    elif ((sh - y - h >= 160)); then
        sx=60 sy=$(((y + h + sh - 60) / 2))
    else
        sx=60 sy=$(((30 + y) / 2))
    fi
    panel_point "$1" "$sx" "$sy"
}

# The pointer moved (not touched) to a point beside kma's window, through
# the window's corner: a tooltip a touch left showing goes once the pointer
# moves inside the window (where the pointer already lies outside, the
# window hears nothing of it). True once no tooltip shows. The windows on
# the screen then are kept beside the pictures.
pointer_away() { # pointer_away ROTATION
    local win
    win=$(in_session xdotool search --onlyvisible --name '^Kelmora \(V2\.0\.5\)$' 2>/dev/null | head -n 1)
    [[ -z "$win" ]] || in_session xdotool mousemove --window "$win" 4 4
    # shellcheck disable=SC2046
    in_session xdotool mousemove $(screen_point "$1" $(free_panel_point "$1"))
    wait_for 10 in_session bash -c "$(declare -f tooltip_shown); ! tooltip_shown"
    local status=$?
    # shellcheck disable=SC2016 # expanded by the session's shell
    in_session bash -c 'for w in $(xwininfo -root -children | awk "\$1 ~ /^0x/ { print \$1 }"); do
        echo "$(xwininfo -id "$w" | grep -E "Window id|Map State|geometry" | xargs) $(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>&1)"
        done' >"$pictures/windows-$1.log" 2>&1
    return "$status"
}

# A tap at the panel's X, Y lands on the screen where the panel shows it:
# the pointer is there after the tap.
touch_lands() { # touch_lands WHAT ROTATION X Y X_RUNNER...
    local what=$1 rotation=$2 x=$3 y=$4 want got
    shift 4
    want=$(screen_point "$rotation" "$x" "$y")
    read -r wx wy <<<"$want"
    pointer_at() { # the pointer within 2 pixels of WX, WY; where it is in $got
        got=$("$@" xdotool getmouselocation 2>/dev/null | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p')
        read -r gx gy <<<"${got:-x x}"
        [[ "$gx" =~ ^[0-9]+$ ]] && ((gx >= wx - 2 && gx <= wx + 2 && gy >= wy - 2 && gy <= wy + 2))
    }
    input touch "$x" "$y"
    if wait_for 10 pointer_at "$@"; then
        pass "$what: a touch at the panel's $x,$y lands at $want"
    else
        fail "$what: a touch at the panel's $x,$y landed at ${got:-nowhere}, not $want"
    fi
}

lightdm_log=/var/log/lightdm/lightdm.log
greeters() { grep -a -c 'Greeter connected' "$lightdm_log" 2>/dev/null || echo 0; }
greeter_shown() { # greeter_shown COUNT: the COUNTth greeter is up and its window mapped
    wait_for 180 bash -c "(( \$(grep -a -c 'Greeter connected' $lightdm_log 2>/dev/null) >= $1 ))" &&
        wait_for 60 greeter_x xdotool search --onlyvisible --class lightdm-gtk-greeter >/dev/null
}

# A window of the session by its title: showing, or there at all.
shown() { in_session xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
named() { in_session xdotool search --name "$1" >/dev/null 2>&1; }
widget() { in_session /usr/bin/python3 "$here/../lib/widget_at.py" "$1" "$2" screen "${3:-60}" ${4:+"$4"}; }
touch_widget() { # touch_widget NAME ROLE ROTATION [SECONDS [WINDOW_ROLE]]: a tap where the panel shows it
    local at
    at=$(widget "$1" "$2" "${4:-60}" "${5:-}") || return 1
    # shellcheck disable=SC2046,SC2086
    input touch $(panel_point "$3" $at)
}
# The rotation the X server has the panel in now.
x_rotation() {
    in_session xrandr --query | awk '$1 == "DSI-1" {
        for (i = 3; i <= NF; i++) if ($i ~ /^\(/) break; else if ($i ~ /^(left|right|inverted)$/) { print $i; exit }
        print "normal"; exit }'
}
# kma's windows the window manager has: its main window, and its question
# while it asks (not its tooltips, which a touch leaves showing).
kma_windows() {
    local pid
    pid=$(pgrep -u "$uid" -x kma | head -n 1)
    in_session wmctrl -lp 2>/dev/null | awk -v p="${pid:-none}" '$3 == p' | wc -l
}
# Nothing of a turn left running: kma's question closed and no display
# setup script at work (kma runs it, and reverts through it, while its
# window waits).
turn_settled() { (($(kma_windows) == 1)) && ! pgrep -x qv-display-setu >/dev/null && ! pgrep -f '/usr/share/lightdm/qv-display-setup.sh' >/dev/null; }

# The real sensor service, reading a simulated accelerometer: a umockdev
# testbed outside the service's private /tmp, handed to it by its unit.
start_sensor() {
    mkdir -p /run/qv-sensor
    mkfifo "$work/tilts" "$work/tilted"
    TMPDIR=/run/qv-sensor /usr/bin/python3 "$here/../lib/simulated_accelerometer.py" <"$work/tilts" >"$work/tilted" &
    started+=($!)
    exec {tilts}>"$work/tilts" {tilted}<"$work/tilted"
    read -r -t 30 testbed <&"$tilted"
    tilt() { # tilt X Y Z
        echo "$*" >&"$tilts"
        read -r -t 10 _ <&"$tilted"
    }
    # For this boot only: the next one (after an upgrade) has the service
    # as installed.
    mkdir -p /run/systemd/system/iio-sensor-proxy.service.d
    printf '[Service]\nEnvironment=UMOCKDEV_DIR=%s LD_PRELOAD=libumockdev-preload.so.0\n' "${testbed:-}" \
        >/run/systemd/system/iio-sensor-proxy.service.d/qv-simulated.conf
    systemctl daemon-reload
    systemctl restart iio-sensor-proxy
    status() { in_session kma-autorotate --status 2>&1; }
    has_accelerometer() {
        dbus-send --system --print-reply --dest=net.hadess.SensorProxy /net/hadess/SensorProxy \
            org.freedesktop.DBus.Properties.Get string:net.hadess.SensorProxy string:HasAccelerometer 2>/dev/null |
            grep -q 'boolean true'
    }
    status_is() { [[ $(status) == "$1" ]]; }
    wait_for 60 has_accelerometer ||
        fail "the sensor service has no accelerometer: $(journalctl -u iio-sensor-proxy -n 10 --no-pager 2>&1)"
}

# The user logs in on the greeter, typing on the kernel keyboard once it
# asks (tests/lib/greeter_login.sh); true once the login was accepted and the
# user's Xfce session is up.
# shellcheck source=tests/lib/greeter_login.sh
. "$here/../lib/greeter_login.sh"
greeter_type() { ask_panel "type $1"; }
greeter_enter() { ask_panel "key ret"; }
# The window manager manages the screen: it has announced itself on the
# root window (_NET_SUPPORTING_WM_CHECK names its window, which is there).
wm_managing() {
    local check
    check=$(in_session xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
    [[ -n "$check" ]] && in_session xprop -id "$check" _NET_WM_NAME >/dev/null 2>&1
}
log_in() {
    local mark
    mark=$(log_mark)
    greeter_log_in "$user" "$password" || return 1
    if ! wait_for 180 ours xfce4-session >/dev/null || ! wait_for 120 ours xfce4-panel >/dev/null; then
        login_said="the login was accepted, no Xfce session came up: $(log_since "$mark" | tail -n 5)"
        return 1
    fi
    # Every row places, finds and closes windows through the window manager.
    if ! wait_for 300 wm_managing; then
        login_said="the session came up, its window manager never managed the screen: xfwm4 running: [$(ours xfwm4 | xargs)];" \
            "$(grep -a -i xfwm4 "/home/$user/.xsession-errors" 2>&1 | tail -n 5 | xargs)"
        return 1
    fi
}
# What the session, LightDM and the device said, kept beside the pictures
# (the window manager's or a daemon's words are there when a row failed).
keep_logs() {
    cp "/home/$user/.xsession-errors" "$pictures/xsession-errors.log" 2>/dev/null
    cp "$lightdm_log" "$pictures/lightdm.log" 2>/dev/null
    journalctl -b --no-pager -o short-monotonic >"$pictures/journal.log" 2>&1
}
log_out() { # log_out WHAT: the session ended
    in_session xfce4-session-logout --logout
    wait_for 60 bash -c "! pgrep -u $uid -x xfce4-session >/dev/null" || fail "$1: the session did not end"
}

session_up=false
login_said=""
# The rows below run in the session. Where there is none (the login failed,
# or the session ended under a row), each says so at once instead of
# waiting out its own limits.
needs_session() { # needs_session ROW
    if $session_up && ! ours xfce4-session >/dev/null; then
        session_up=false
        login_said="the session ended: $(tail -n 5 "/home/$user/.xsession-errors" 2>&1 | xargs)"
    elif $session_up && ! wm_managing; then
        session_up=false
        login_said="the window manager ended: xfwm4 running: [$(ours xfwm4 | xargs)];" \
            "$(grep -a -i xfwm4 "/home/$user/.xsession-errors" 2>&1 | tail -n 5 | xargs)"
    fi
    $session_up && return 0
    fail "$1: not run, no session ($login_said)"
    return 1
}

# ---- 0. after the upgrade to Debian 13: the user's state kept, the session as before
row_after_upgrade() {
    state_root=""
    in_root() { "$@"; }
    # shellcheck source=scripts/upgrade-state.sh
    . "$here/../../scripts/upgrade-state.sh"
    check "after the upgrade: Debian 13" 13 "$(cut -d. -f1 /etc/debian_version)"
    check "after the upgrade: the user's state kept" "$(cat /var/lib/qv-device-upgrade/state 2>&1)" "$(user_state)"
    rm -f "$lightdm_log"
    systemctl start lightdm
    if greeter_shown 1; then
        panel_shows "upgraded-login-screen" left greeter_x && pass "after the upgrade: the login screen in the stored rotation (left)" ||
            fail "after the upgrade: the login screen not in the stored rotation (left)"
    else
        fail "after the upgrade: no greeter: $(tail -n 20 "$lightdm_log" /var/log/lightdm/x-0.log 2>&1)"
    fi
    if log_in; then
        pass "after the upgrade: logged in, the Xfce session is up"
        session_up=true
    else
        fail "after the upgrade: no session after logging in: $login_said"
    fi
    if needs_session "after the upgrade: the session's rows"; then
        wait_for 60 ours kma-buttons >/dev/null
        wait_for 60 ours kma-autorotate >/dev/null
        check "after the upgrade: kma-buttons runs, once" 1 "$(ours kma-buttons | wc -l)"
        check "after the upgrade: kma-autorotate runs, once" 1 "$(ours kma-autorotate | wc -l)"
        check "after the upgrade: the rotation lock kept" locked "$(in_session kma-autorotate --status 2>&1)"
        check "after the upgrade: the panel turned left in the session" left "$(x_rotation)"
        panel_shows "upgraded-session" left in_session && pass "after the upgrade: the panel shows the session left" ||
            fail "after the upgrade: the panel does not show the session left"
        # Button 2, the user's command: pressed until it has run (kma-buttons
        # takes its key once the session's start-up is over).
        press_command() {
            input key HOMEPAGE
            wait_for 5 test -e "$state_pressed"
        }
        wait_for 300 press_command && pass "after the upgrade: button 2 runs the user's command" ||
            fail "after the upgrade: button 2's command did not run: $(grep -a kma-buttons "/home/$user/.xsession-errors" | tail -n 5)"
        check "after the upgrade: the command ran as the user" "$user" "$(stat -c %U "$state_pressed" 2>/dev/null)"
        log_out "after the upgrade"
    fi
    systemctl stop lightdm
    # From here on the table, on the upgraded device as on a new one: the
    # user's settings as a new user's (nothing of the user's left running
    # to write them back), the table's button actions.
    loginctl terminate-user "$user" 2>/dev/null
    wait_for 120 bash -c "! pgrep -u $uid >/dev/null" ||
        fail "after the upgrade: the user's programs did not end after logout: $(pgrep -a -u "$uid")"
    rm -f "$state_profile/kma.xml" "$state_profile/displays.xml" "$state_pressed"
    table_actions
}

# ---- 1. the login screen in the stored orientation ---------------------------------
row_login_screen() {
    local row stored rotation
    # stored rotation ("missing": no file) | the panel turned as
    for row in "left|left" "missing|normal"; do
        IFS='|' read -r stored rotation <<<"$row"
        rm -f /etc/qv/rotation
        [[ "$stored" == missing ]] || { mkdir -p /etc/qv && echo "$stored" >/etc/qv/rotation; }
        rm -f "$lightdm_log"
        systemctl start lightdm
        if greeter_shown 1; then
            pass "login screen ($stored): the greeter is shown"
        else
            fail "login screen ($stored): no greeter: $(tail -n 20 "$lightdm_log" /var/log/lightdm/x-0.log 2>&1)"
            continue
        fi
        panel_shows "login-screen-$stored" "$rotation" greeter_x && pass "login screen ($stored): the panel shows it $rotation" ||
            fail "login screen ($stored): the panel does not show it $rotation"
        [[ "$stored" == missing ]] || systemctl stop lightdm
    done
}

# ---- 2. log in through the greeter on the kernel keyboard --------------------------
row_log_in() {
    session_up=false
    if log_in; then
        pass "logged in through the greeter: the Xfce session is up"
        session_up=true
    else
        fail "no session after logging in: $login_said"
    fi
}

# The session's autostart has started each daemon once: counted once as
# long again has passed as the later of the two took to start after the
# session did (a second copy from the same autostart would have come within
# that time, measured in this run).
started_after_session() { # started_after_session PID: seconds after xfce4-session started
    local session ticks
    session=$(ours xfce4-session | head -n 1)
    ticks=$(getconf CLK_TCK)
    echo $((($(awk '{ print $22 }' "/proc/$1/stat") - $(awk '{ print $22 }' "/proc/$session/stat")) / ticks + 1))
}
row_started_once() {
    local bound=1 pid took
    wait_for 60 ours kma-buttons >/dev/null
    wait_for 60 ours kma-autorotate >/dev/null
    for pid in $(ours kma-buttons) $(ours kma-autorotate); do
        took=$(started_after_session "$pid" 2>/dev/null) || continue
        ((took > bound)) && bound=$took
    done
    sleep "$bound"
    check "kma-buttons runs once, started by the session" 1 "$(ours kma-buttons | wc -l)"
    check "kma-autorotate runs once, started by the session" 1 "$(ours kma-autorotate | wc -l)"
    check "kma-autorotate's state before the sensor service" "no accelerometer" "$(in_session kma-autorotate --status 2>&1)"
    record_timeline
}

# What turned the panel, and when: every screen change the X server sends,
# every write to the display and autorotate settings (with its writer's bus
# name), and, from the journal, every run of the display setup script. Kept
# beside the pictures; its end is shown when a check failed.
stamped() { # stamped FILE: each line of standard input with the wall clock's time
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$1"
}
record_timeline() {
    in_session_background stdbuf -oL xev -root -event randr 2>/dev/null > >(stamped "$work/timeline-x") &
    started+=($!)
    in_session_background stdbuf -oL dbus-monitor "type='method_call',interface='org.xfce.Xfconf',member='SetProperty'" \
        "type='signal',interface='org.xfce.Xfconf'" 2>/dev/null > >(stamped "$work/timeline-settings") &
    started+=($!)
}
timeline() { # the screen changes, the settings written, the script's runs and the daemons' decisions, in order
    local name pid
    # Who wrote: the programs behind the bus names, while the session runs.
    grep -o 'sender=:[0-9.]*' "$work/timeline-settings" 2>/dev/null | sort -u | cut -d= -f2 |
        while read -r name; do
            pid=$(in_session dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
                org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/ { print $2 }')
            echo "$name $(cat "/proc/${pid:-0}/comm" 2>/dev/null || echo gone)"
        done >"$work/timeline-names"
    journalctl -q --no-pager -t sudo -o short-unix 2>/dev/null >"$work/timeline-sudo"
    /usr/bin/python3 "$here/timeline.py" "$work/timeline-x" "$work/timeline-settings" "$work/timeline-sudo" \
        "$work/timeline-names" "/home/$user/.xsession-errors" >"$pictures/timeline.log" 2>&1
}

# The cost of a turn (bench/device-turns) is measured from here, instead of
# the rest of the table.
row_turn_cost() {
    # shellcheck source=bench/device/turns.sh
    . "$here/../../$QV_DEVICE_BENCH"
    echo "$passed passed, $failed failed"
    ((failed == 0))
    exit
}

# ---- 3. the three touch keys on the kernel key device ------------------------------
row_touch_keys() {
    # The session's start-up over first: kma-buttons has taken touch button 2's
    # key from Xfce's stock shortcut, and the settings daemon and the window
    # manager have followed the change of the shortcuts.
    # (Where kma-buttons came first, before the settings daemon grabbed the
    # key, it took the key at once and has nothing to say; the rows below show
    # the key is its own.)
    wait_for 120 grep -aq "button 2: key XF86HomePage was Xfce's stock shortcut" "/home/$user/.xsession-errors" ||
        echo "kma-buttons said nothing of touch button 2's key in 120 s: $(grep -a kma-buttons "/home/$user/.xsession-errors" | tail -n 3)"
    # The window manager and the settings daemon take every grab of their
    # shortcuts again when one changes, which on one emulated core takes them
    # minutes; until then the window manager keeps the focus to itself. Done
    # once neither has used the processor for two seconds.
    busy_ticks() { # the processor time (in ticks) the window manager and the settings daemon have used
        local pid total=0
        for pid in $(pgrep -u "$uid" -x xfwm4) $(pgrep -u "$uid" -x xfsettingsd); do
            total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
        done
        echo "$total"
    }
    desktop_idle() {
        local before
        before=$(busy_ticks)
        sleep 2  # the window over which the CPU time is counted, not a wait
        (($(busy_ticks) - before <= 4))
    }
    rest_began=$SECONDS
    wait_for 600 desktop_idle || fail "the window manager and the settings daemon never came to rest"
    echo "the window manager and the settings daemon at rest after $((SECONDS - rest_began)) s"
    in_session_background xev -event keyboard -name "touch test" >"$work/xev" 2>"$work/xev.err" &
    xev=$!
    started+=("$xev")
    # The keyboard's focus on the test window, by the window manager's
    # activation and, where it holds back (focus-stealing prevention), by
    # setting the focus directly; waited for, never assumed.
    focused() { [[ "$(in_session xdotool getwindowfocus 2>/dev/null)" == "$1" ]]; }
    if wait_for 120 named '^touch test$'; then
        win=$(in_session xdotool search --name '^touch test$' | head -n 1)
        in_session xdotool windowmap "$win" windowactivate "$win" 2>/dev/null
        # Where the window manager does not give it the focus, a person touches
        # it.
        if ! wait_for 20 focused "$win"; then
            read -r wx wy ww wh < <(in_session xwininfo -id "$win" | awk '
                /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
            input touch $((wx + ww / 2)) $((wy + wh / 2))
        fi
        if ! wait_for 60 focused "$win"; then
            fail "the touch keys: the test window never had the focus"
            echo "the touch keys: $(in_session xwininfo -id "$win" 2>&1 | grep -E 'Map State|Absolute' | xargs);" \
                "desktop $(in_session xdotool get_desktop_for_window "$win" 2>&1) of $(in_session xdotool get_desktop 2>&1);" \
                "focus $(in_session xdotool getwindowfocus 2>&1); active $(in_session xprop -root _NET_ACTIVE_WINDOW 2>&1)" >&2
        fi
        : >"$work/xev"
        # Each key waited for where it acts: button 1's key reaches the
        # window (its press and release), button 2's command runs. Button 3
        # does nothing: nothing more comes within three times as long as
        # button 1's key took to arrive, and at least a second.
        keys_seen() { (($(grep -a -c 'keysym 0x[0-9a-f]*, ' "$work/xev") >= $1)); }
        local sent took_ms
        sent=${EPOCHREALTIME/./}
        input key MENU
        wait_for 30 keys_seen 2
        took_ms=$(((${EPOCHREALTIME/./} - sent) / 1000))
        input key HOMEPAGE
        wait_for 30 test -e "$drop/pressed" && pass "the touch keys: button 2's command ran" || fail "the touch keys: button 2's command did not run"
        input key BACK
        # Three times as long as the first key's events took to arrive,
        # measured just above in this run (a second at least).
        sleep "$(awk -v t="$took_ms" 'BEGIN { t = 3 * t / 1000; print (t < 1) ? 1 : t }')"
        received=$(grep -a -o 'keysym 0x[0-9a-f]*, [A-Za-z0-9_]*' "$work/xev" | sed 's/.*, //' | xargs)
        check "the touch keys: the keys a window received (button 1's in $took_ms ms)" "a a" "$received"
        [[ "$received" == "a a" ]] ||
            echo "the touch keys: focus on $(in_session xdotool getwindowfocus getwindowname 2>&1);" \
                "kma-buttons said: $(grep -a 'kma-buttons' "/home/$user/.xsession-errors" 2>&1 | tail -n 8)" >&2
        check "the touch keys: the command ran as the user" "$user" "$(stat -c %U "$drop/pressed" 2>/dev/null)"
    else
        fail "the touch keys: no test window: $(cat "$work/xev.err"; pgrep -a -u "$uid" xev; in_session xdotool search --name . getwindowname %@ 2>&1 | head)"
    fi
    kill "$xev" 2>/dev/null
}

# ---- 4. a turn in kma, by touch ------------------------------------------------------
row_kma_turns() {
    rotation_now=normal
    # Right after login, nothing started for it: the greeter's accessibility
    # bus ended with the greeter, and its address must not outlive it (the
    # session setup script removes it), or kma's controls would be silent to a
    # screen reader, and not found here.
    a11y_address=$(in_session xprop -root AT_SPI_BUS 2>/dev/null | sed -n 's/^AT_SPI_BUS(STRING) = "\(.*\)"$/\1/p')
    if [[ -z "$a11y_address" || "$a11y_address" == *"/run/user/$uid/"* ]]; then
        pass "after login: no accessibility bus address left by the greeter (${a11y_address:-none})"
    else
        fail "after login: the greeter's accessibility bus address is left: $a11y_address"
    fi
    in_session gtk-launch kma >/dev/null 2>&1
    if wait_for 120 shown '^Kelmora \(V2\.0\.5\)$'; then
        pass "kma shown from its desktop entry"
        # No pause before the first touch: the toggle is looked for until
        # the screen reader shows it on the mapped window, where the window
        # manager has placed it.
        # A mouse's hover still shows a toggle's tooltip: the pointer moved
        # (XTEST's pointer, a mouse to the server) onto the Right toggle.
        # How long it takes here is what the rows below give a touch's
        # tooltip to show before they say none showed.
        local at hover_started tooltip_s=0
        if at=$(widget Right "toggle button" 60); then
            hover_started=$SECONDS
            # shellcheck disable=SC2086
            in_session xdotool mousemove $at
            if wait_for 60 in_session bash -c "$(declare -f tooltip_shown); tooltip_shown"; then
                tooltip_s=$((SECONDS - hover_started))
                pass "kma: a mouse's hover shows the toggle's tooltip (in ${tooltip_s} s)"
            else
                fail "kma: a mouse's hover shows no tooltip"
            fi
            pointer_away normal || fail "kma: the mouse's tooltip stays after the pointer left"
        else
            fail "kma: the Right toggle not found"
        fi
        # toggle | rotation | angle in the display profile
        for row in "Left|left|90" "Inverted|inverted|180" "Right|right|270" "Normal|normal|0"; do
            IFS='|' read -r toggle rotation angle <<<"$row"
            # kma asks once the display setup script has turned the panel and
            # the display profile is stored (tens of seconds under emulation),
            # and its question waits ten seconds for an answer: Keep is looked
            # for from the toggle's touch on, and touched as soon as it shows
            # (the first question takes seconds to reach the accessibility bus
            # after its window is mapped).
            if touch_widget "$toggle" "toggle button" "$rotation_now" && touch_widget Keep "push button" "$rotation" 300 alert; then
                pass "kma $rotation: the toggle and Keep touched"
            else
                fail "kma $rotation: the toggle or Keep not found"
            fi
            # Kept: the question closed and nothing reverted since (a revert
            # runs the setup script again while the question's window goes).
            wait_for 240 turn_settled || fail "kma $rotation: the turn did not settle"
            check "kma $rotation: the rotation kept" "$rotation|$rotation" "$(cat /etc/qv/rotation 2>/dev/null)|$(x_rotation)"
            check "kma $rotation: the profile holds the angle" "$angle" \
                "$(in_session xfconf-query -c displays -p /Default/DSI-1/Rotation 2>/dev/null)"
            # The pointer rests where the finger left Keep, over kma's window
            # on the turned panel (the first row's toggle was touched on the
            # panel not turned): no tooltip shows there, given twice the time
            # plus two seconds that the mouse's hover above took to show one.
            if wait_for $((2 * tooltip_s + 2)) in_session bash -c "$(declare -f tooltip_shown); tooltip_shown"; then
                fail "kma $rotation: a tooltip shows where the touch left the pointer"
            else
                pass "kma $rotation: no tooltip where the touch left the pointer"
            fi
            # The picture as a person sees the window: the pointer, which a
            # touch leaves on the control it touched, away beside the window.
            pointer_away "$rotation" ||
                fail "kma $rotation: a tooltip shows in the picture (the windows: windows-$rotation.log)"
            panel_shows "kma-$rotation" "$rotation" in_session && pass "kma $rotation: the panel shows it $rotation" ||
                fail "kma $rotation: the panel does not show it $rotation"
            # The next row starts from where the panel is, whatever this one
            # did; the touch is checked there too, beside kma's window.
            rotation_now=$(x_rotation)
            # shellcheck disable=SC2046
            touch_lands "kma $rotation" "$rotation_now" $(free_panel_point "$rotation_now") in_session
        done
    else
        fail "kma not shown from its desktop entry"
    fi

    # kma closed, and gone, before qinfo's picture and before the sensor turns
    # the panel: a turn of its own (a stray tap on a toggle) would be a turn by
    # hand.
    # The kma this test started from its desktop entry (the user's only one).
    kma_pid=$(ours kma | head -n 1)
    in_session wmctrl -c 'Kelmora (V2.0.5)'
    if [[ -n "$kma_pid" ]] && ! wait_for 60 bash -c "! kill -0 $kma_pid 2>/dev/null"; then
        fail "kma did not close: $(in_session wmctrl -lp 2>&1)"
        kill "$kma_pid" 2>/dev/null
        wait_for 10 bash -c "! kill -0 $kma_pid 2>/dev/null"
    fi
}

# ---- qinfo, for the picture of the session -------------------------------------------
row_qinfo() {
    in_session gtk-launch qinfo >/dev/null 2>&1
    if wait_for 60 shown '^About Quorvel OS$'; then
        pass "qinfo shown from its desktop entry"
        # What the About window shows on the device, as a screen reader reads
        # it: the device's release and kernel, and the device as its device tree
        # names it.
        about=$(
            . /etc/os-release
            printf '%s\n' "OS Name: Quorvel OS (Debian $VERSION_ID $VERSION_CODENAME)" "OS Type: 64-bit" \
                "OS Version: $VERSION" "Kernel Version: $(uname -r)" "SoC: Rockchip RK3399" \
                "CPU: 6 cores (2x Cortex-A72 + 4x Cortex-A53)" "GPU: Mali-T860"
        )
        check "qinfo: its seven lines" "$about" \
            "$(in_session /usr/bin/python3 "$here/window_labels.py" qinfo 'About Quorvel OS' 60 2>&1)"
        panel_shows "session-qinfo" "$(x_rotation)" in_session ||
            fail "qinfo: the panel does not show the session as X holds it"
        in_session wmctrl -c 'About Quorvel OS'
    else
        fail "qinfo not shown from its desktop entry"
    fi
}

# ---- 5. the panel follows the accelerometer ------------------------------------------
row_follows_sensor() {
    start_sensor
    wait_for 30 status_is "following the accelerometer"
    check "kma-autorotate follows the sensor service once it is there" "following the accelerometer" "$(status)"
    # Every turn, kma's and the sensor's, runs the display setup script through
    # sudo, which says so in the journal before it runs it.
    script_runs() { journalctl -q --no-pager -t sudo 2>/dev/null | grep -c 'COMMAND=/usr/share/lightdm/qv-display-setup.sh'; }
    # No turn even started while the device is held for longer than the
    # slowest turn measured in this run (hold time and a margin added).
    slowest=0
    no_turn_started() { # no_turn_started WHAT
        local runs
        runs=$(script_runs)
        sleep $((slowest + 5))
        check "$1: no turn started in $((slowest + 5)) s" "$runs" "$(script_runs)"
    }
    # raw x y z | the rotation it turns the panel to
    for row in "256 0 0|left" "0 256 0|inverted" "-256 0 0|right" "0 -256 0|normal"; do
        IFS='|' read -r raw rotation <<<"$row"
        began=$SECONDS
        # shellcheck disable=SC2086
        tilt $raw
        wait_for 120 turned_to "$rotation"
        ((SECONDS - began > slowest)) && slowest=$((SECONDS - began))
        check "the device held $rotation: the rotation kept" "$rotation" "$(cat /etc/qv/rotation 2>/dev/null)"
        panel_shows "follows-$rotation" "$rotation" in_session && pass "the device held $rotation: the panel shows it $rotation" ||
            fail "the device held $rotation: the panel does not show it $rotation"
        touch_lands "the device held $rotation" "$rotation" 100 300 in_session
    done
    echo "the slowest turn by the sensor: $slowest s"
    # The device at rest first: no turn started for that long (a reading that
    # came late may still turn it), then the lock; the panel stays as it lies.
    # The settings daemon applies each stored display profile too, a while
    # later: at rest means neither the script ran nor the panel turned.
    runs=$(script_runs)
    resting=$(x_rotation)
    for ((settle = 0; settle < 5; settle++)); do
        sleep $((slowest + 5))
        [[ $(script_runs) == "$runs" && $(x_rotation) == "$resting" ]] && break
        runs=$(script_runs)
        resting=$(x_rotation)
    done
    check "--lock" locked "$(in_session kma-autorotate --lock 2>&1)"
    tilt 256 0 0
    no_turn_started "locked, the device turned"
    check "locked: turning the device turns nothing" "$resting|$resting" "$(cat /etc/qv/rotation 2>/dev/null)|$(x_rotation)"
    panel_shows "locked" "$resting" in_session && pass "locked: the panel stays $resting" || fail "locked: the panel turned"
    check "--unlock" "following the accelerometer" "$(in_session kma-autorotate --unlock 2>&1)"
    wait_for 120 turned_to left
    check "unlocked: the panel turns to the device at once" left "$(cat /etc/qv/rotation 2>/dev/null)"
    # A turn by hand, as another program makes it: the rotation locks and touch
    # follows the panel.
    in_session xrandr --output DSI-1 --rotate inverted
    wait_for 20 status_is locked
    check "a turn by hand with xrandr: the rotation locks" locked "$(status)"
    panel_shows "by-hand-inverted" inverted in_session && pass "a turn by hand: the panel shows it inverted" ||
        fail "a turn by hand: the panel does not show it inverted"
    touch_lands "after the turn by hand" inverted 100 300 in_session
    tilt 0 -256 0
    no_turn_started "locked by the turn by hand, the device turned"
    check "locked after the turn by hand: turning the device turns nothing" inverted "$(x_rotation)"

    timeline
}

# ---- the rotation lock's button in the session's panel ----------------------------
# What the button last showed, in its own log line in the session's log.
button_showed() { # button_showed LOOK
    grep -a 'kma-rotation-lock-DEBUG: .*: shown: ' "/home/$user/.xsession-errors" | tail -n 1 | grep -q ": shown: $1: "
}
# The button's last three looks, as it logged them, for a failure's message.
button_said() {
    grep -a 'kma-rotation-lock-[A-Z]*: .*: shown: \|kma-rotation-lock-WARNING\|kma-rotation-lock-CRITICAL' \
        "/home/$user/.xsession-errors" | tail -n 3 | sed 's/^.*kma-rotation-lock-//' | paste -sd '|'
}
# The button, found through AT-SPI by its words; its centre on the screen
# in $at. It is read from the accessible of its wrapper's plug, not through
# the panel's tree: the panel's socket reads the plug's address once, as
# the plug appears, and on this slow device that is at times before the
# plug has set it, so that the panel's tree never holds the button.
lock_button() { # lock_button WORDS [SECONDS]
    local wrapper
    wrapper=$(pgrep -u "$uid" -f 'libkma-rotation-lock[.]so' | head -n 1)
    [[ -n "$wrapper" ]] || {
        echo "lock_button: no wrapper runs the panel's button" >&2
        return 1
    }
    at=$(in_session /usr/bin/python3 "$here/../lib/widget_at.py" "$1" "toggle button" screen "${2:-60}" "" \
        "plug:$wrapper")
}
row_panel_button() {
    if [[ -n "$upgraded" ]]; then
        echo "skip: the user's panel was made before the button was installed (a user's panel is never changed)"
        return
    fi
    check "--unlock" "following the accelerometer" "$(in_session kma-autorotate --unlock 2>&1)"
    wait_for 120 turned_to normal
    if ! lock_button "Rotation follows the device"; then
        fail "the panel's button: not found, or not saying the rotation follows the device; it showed: $(button_said)"
        return
    fi
    pass "the panel's button says the rotation follows the device"
    # shellcheck disable=SC2046,SC2086
    input touch $(panel_point normal $at)
    wait_for 20 status_is locked
    check "a touch on the panel's button locks the rotation" locked "$(status)"
    # Each change as the button shows it (its own log of its look) and as
    # it says it (its accessible name).
    wait_for 20 button_showed locked && pass "the panel's button shows the lock" ||
        fail "the panel's button does not show the lock; it showed: $(button_said)"
    lock_button "Rotation locked" 20 && pass "the panel's button says the rotation is locked" ||
        fail "the panel's button does not say the rotation is locked; it showed: $(button_said)"
    check "--unlock" "following the accelerometer" "$(in_session kma-autorotate --unlock 2>&1)"
    wait_for 20 button_showed following && pass "unlocked elsewhere: the panel's button shows it" ||
        fail "unlocked elsewhere: the panel's button does not show it; it showed: $(button_said)"
    lock_button "Rotation follows the device" 20 && pass "unlocked elsewhere: the panel's button says so" ||
        fail "unlocked elsewhere: the panel's button does not say so; it showed: $(button_said)"
    # A turn by hand locks, and the button says so: the picture for the README.
    in_session xrandr --output DSI-1 --rotate left
    wait_for 20 status_is locked
    wait_for 20 button_showed "locked by a turn" &&
        pass "a turn by hand: the panel's button shows it locked the rotation" ||
        fail "a turn by hand: the panel's button does not show it; it showed: $(button_said)"
    lock_button "Rotation locked by a turn by hand; turning the screen back unlocks it" 20 &&
        pass "a turn by hand: the panel's button says it locked the rotation" ||
        fail "a turn by hand: the panel's button does not say so; it showed: $(button_said)"
    panel_shows "panel-button-locked-by-turn" left in_session && pass "the panel shows its button turned left" ||
        fail "the panel does not show the screen turned left"
    in_session xrandr --output DSI-1 --rotate normal
    wait_for 20 status_is "following the accelerometer"
    check "the turn by hand taken back: following again" "following the accelerometer" "$(status)"
}

# ---- 7. logout: back at the greeter, in the stored orientation --------------------
row_logout() {
    stored=$(cat /etc/qv/rotation 2>/dev/null)
    log_out "logout"
    if greeter_shown 2; then
        pass "after logout: the greeter is shown again"
        panel_shows "login-screen-after-logout" "$stored" greeter_x &&
            pass "after logout: the login screen in the stored orientation ($stored)" ||
            fail "after logout: the login screen not $stored"
    else
        fail "after logout: no greeter: $(tail -n 20 "$lightdm_log")"
    fi
    wait_for 20 bash -c "! pgrep -u $uid -x kma-buttons >/dev/null && ! pgrep -u $uid -x kma-autorotate >/dev/null"
    check "after logout, nothing of ours runs" "" \
        "$(for p in kma-buttons kma-autorotate kma qinfo; do pgrep -u "$uid" -x "$p"; done | xargs)"
    systemctl stop lightdm
}

# ---- the table ----------------------------------------------------------------------
# The device's rows, in order. Each: what it shows | when it runs (always;
# upgraded: on the device the upgrade left; session: in the session the
# login began, said at once where there is none; bench: for bench/device-turns,
# instead of the rest) | its steps, above.
rows=(
    "after the upgrade to Debian 13|upgraded|row_after_upgrade"
    "the login screen in the stored orientation|always|row_login_screen"
    "log in through the greeter on the kernel keyboard|always|row_log_in"
    "the daemons started by the session|session|row_started_once"
    "the cost of a turn|bench|row_turn_cost"
    "the touch keys|session|row_touch_keys"
    "a turn in kma|session|row_kma_turns"
    "qinfo|session|row_qinfo"
    "the panel follows the accelerometer|session|row_follows_sensor"
    "the rotation lock's button in the panel|session|row_panel_button"
    "logout|session|row_logout"
)
for entry in "${rows[@]}"; do
    IFS='|' read -r what when steps <<<"$entry"
    case $when in
        upgraded) [[ -n "$upgraded" ]] || continue ;;
        bench) [[ -n "${QV_DEVICE_BENCH:-}" ]] && needs_session "$what" || continue ;;
        session) needs_session "$what" || continue ;;
    esac
    echo "---- $what"
    "$steps"
done

keep_logs
if ((failed > 0)); then
    echo "what turned the panel, the last of it (all of it: timeline.log beside the pictures):"
    tail -n 60 "$pictures/timeline.log"
fi
echo "$passed passed, $failed failed"
((failed == 0))

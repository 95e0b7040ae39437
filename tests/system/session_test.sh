#!/usr/bin/env bash
# The device's session, as a user meets it: inside the sandbox, as root,
# with /etc, /usr and /var overlaid, the packages of the machine's
# architecture installed with dpkg, then a real Xfce session (xfce4-session
# with xfwm4, xfsettingsd, xfce4-panel, xfce4-notifyd, the accessibility
# bus and the autostart entries, Debian's stock defaults) started for a fresh account in group kma
# on a private X server (display :0, as LightDM runs it) and session bus, as
# the display manager starts it; logged out and in again.
#
# Each login is a row of the table below: the session's language and the
# theme the user has chosen, a shortcut of the user's own on a touch key,
# and the orientation chosen in kma. In each: kma-buttons started once by
# the session; the three touch keys pressed through XTest (a hotkey received
# by a window of the session, a command run as the user, nothing; a key the
# user bound in the keyboard settings runs the user's shortcut, and the
# button says so in a desktop notification); the stock shortcuts still
# bound; kma and qinfo started from their desktop entries, in the session's
# language and theme, and closed; a turn made in kma (the display setup
# script is a recorder here: the virtual X server cannot turn) with the
# display profile read back from the session's settings store after the
# settings daemon has seen the screen change; the logout and the X server's
# end leave nothing of ours running; nothing of ours in the session's log.
#   session_test.sh PACKAGE_DIR VERSION [SCREENSHOT_DIR]
# Runs in about 90 seconds.
# shellcheck disable=SC2015
set -uo pipefail
dir=$1
version=$2
shots=${3:-}
[[ -z "$shots" ]] || mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"

work=$(mktemp -d)
# The session's log, on a failure.
trap '((failed == 0)) || tail -n 30 "$work"/session-*.log >&2; rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
dpkg -i "$dir/qv-display-setup_${version}_$arch.deb" "$dir/qinfo_${version}_$arch.deb" "$dir/kma_${version}_$arch.deb" \
    "$dir/kma-buttons_${version}_$arch.deb" "$dir/kma-autorotate_${version}_$arch.deb" \
    "$dir/xfce4-kma-rotation-lock-plugin_${version}_$arch.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
# The rotation lock's button on Xfce's stock panel, before its clock, as an
# image maker adds it.
/usr/bin/python3 "$here/../lib/panel_with_button.py" /etc/xdg/xfce4/panel/default.xml
# A language the image has made, as an image builder makes it.
localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null
# The device's own /run (sudo keeps its state there).
mount -t tmpfs -o mode=755 tmpfs /run

# A fresh account, as on first login: nothing of ours in its folder.
chmod 777 "$work"
home=$work/home
mkdir "$home"
groupadd -f users
useradd -M -d "$home" -g users -G kma -s /bin/bash quorvel
uid=$(id -u quorvel)
chown quorvel:users "$home"
as_user() { setpriv --reuid="$uid" --regid="$(id -g quorvel)" --init-groups "$@"; }
cp "$here/../lib/widget_at.py" "$work/"

# The display setup script, run by kma through the real sudo and its rule:
# a recorder of its calls that keeps the rotation as the script does and
# changes the screen as a turn does, so the settings daemon sees a change.
cat >/usr/share/lightdm/qv-display-setup.sh <<EOF
#!/bin/sh
echo "\$(id -un) \$* DISPLAY=\$DISPLAY" >>$work/setup.log
mkdir -p /etc/qv
printf '%s\n' "\$1" >/etc/qv/rotation
xrandr -s 0
EOF
mkdir -p /etc/qv
echo normal >/etc/qv/rotation

printf 'key:a\ncmd:touch %s/pressed\nnon:\n' "$work" >/etc/kma/button_actions.cfg
chmod 664 /etc/kma/button_actions.cfg

display=:0
x_server() {
    Xvfb "$display" -nolock -nolisten tcp -noreset -screen 0 720x1280x24 >/dev/null 2>&1 &
    xserver=$!
    wait_for 10 env DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no X server" >&2; exit 1; }
}
export DISPLAY=$display

login() { # login LANG LOG: a session for the account, its output in LOG
    as_user env -i HOME="$home" USER=quorvel LOGNAME=quorvel SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY="$display" LANG="$1" XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share \
        G_MESSAGES_DEBUG=kma-rotation-lock \
        dbus-run-session -- xfce4-session >"$2" 2>&1 &
    session=$!
}
ours() { pgrep -u "$uid" -x "$1"; }
session_env() { # the environment of the running session, for commands run in it
    local pid
    pid=$(pgrep -u "$uid" -x xfce4-session | head -n 1)
    tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(DBUS_SESSION_BUS_ADDRESS|HOME|USER|DISPLAY|LANG|XDG_[A-Z_]*)='
}
session_user() { # sets $run_in_session: what runs a command as the user, in the session's environment
    local vars
    mapfile -t vars < <(session_env)
    run_in_session=(setpriv --reuid="$uid" --regid="$(id -g quorvel)" --init-groups env -i PATH=/usr/bin:/bin "${vars[@]}")
}
in_session() { session_user && "${run_in_session[@]}" "$@"; }
setting() { in_session xfconf-query -c "$1" -p "$2" 2>/dev/null; }
set_setting() { in_session xfconf-query -c "$1" -p "$2" -n -t "$3" -s "$4"; }

# Presses the three touch keys into a window of the session that has the
# focus; prints the keys that window received.
press_touch_keys() {
    # Started from here (not through a function) so that $! is xev itself.
    session_user
    "${run_in_session[@]}" xev -event keyboard -name "touch test" >"$work/xev" 2>/dev/null &
    local xev=$! win
    wait_for 20 bash -c "xdotool search --onlyvisible --name '^touch test$' >/dev/null" || fail "no test window"
    win=$(xdotool search --onlyvisible --name '^touch test$' | head -n 1)
    xdotool windowactivate --sync "$win" 2>/dev/null
    wait_for 5 bash -c "[[ \$(xdotool getwindowfocus) == $win ]]"
    : >"$work/xev"
    # Touched half a second apart, a person's pace; the last touch's chord
    # is given as long before the window is closed.
    for key in Menu XF86HomePage XF86Back; do
        xdotool key "$key"
        sleep 0.5  # a person's pace between touches, not a wait: each key's effect is checked after
    done
    kill "$xev" 2>/dev/null
    wait "$xev" 2>/dev/null
    grep -a -o 'keysym 0x[0-9a-f]*, [A-Za-z0-9_]*' "$work/xev" | sed 's/.*, //' | xargs
}

# The theme a window is shown in, told by its mean lightness: GTK's light
# stock theme or its dark high-contrast one.
shown_theme() {
    local lightness
    [[ -z "$shots" ]] || import -window root "$shots/session-$number-$(xdotool getwindowname "$1" | tr -c 'A-Za-z0-9\n' - | head -c 12).png"
    import -window "$1" "$work/window.png" 2>/dev/null &&
        lightness=$(convert "$work/window.png" -colorspace Gray -resize '1x1!' -format '%[fx:int(255*mean)]' info:) &&
        if ((lightness < 128)); then echo HighContrastInverse; else echo Adwaita; fi
}

# A program's window in the login's theme, closed as the window manager
# closes it: the program ends.
in_theme_and_closed() { # in_theme_and_closed PROGRAM WINDOW
    check "login $number: $1's window in the session's theme" "$theme" "$(shown_theme "$2")"
    # Its own icon in the title bar and the task list: 48x48, as installed.
    check "login $number: $1's window has its own icon" "48 48" \
        "$(xprop -id "$2" -notype 32c _NET_WM_ICON | awk -F'= ' '{ split($2, size, ", "); print size[1], size[2] }')"
    wmctrl -i -c "$2"
    wait_for 30 bash -c "! pgrep -u $uid -x $1 >/dev/null" && pass "login $number: $1 closed" || fail "login $number: $1 did not close"
}

# The panel's display profile as kma stores it, for a rotation angle.
profile() {
    local part
    echo "/ActiveProfile Default"
    echo "/Notify 0"
    for part in Default Fallback; do
        cat <<EOF
/$part/DSI-1 DSI-1
/$part/DSI-1/Active true
/$part/DSI-1/EDID
/$part/DSI-1/Position/X 0
/$part/DSI-1/Position/Y 0
/$part/DSI-1/Primary false
/$part/DSI-1/Reflection 0
/$part/DSI-1/RefreshRate 60.216425
/$part/DSI-1/Resolution 720x1280
/$part/DSI-1/Rotation $1
/$part/DSI-1/Scale/X 1.000000
/$part/DSI-1/Scale/Y 1.000000
EOF
    done
}
stored_profile() { in_session env LC_ALL=C xfconf-query -c displays -lv | tr -s ' ' | sed 's/ $//' | sort; }

# GLib's and GTK's warnings name the program ("(kma:123): Gtk-WARNING **");
# kma-buttons's own lines start with its name. $1: the lines expected of
# kma-buttons in that login.
ours_said() {
    grep -a -E '\((kma|qinfo|kma-buttons|kma-autorotate):[0-9]+\): [^ ]*(WARNING|CRITICAL)|^kma-(buttons|autorotate):' "$1" |
        grep -v -x -F -e "$2" || true
}

# ---- the logins ----------------------------------------------------------------
# login | LANG | theme | touch key with the user's own shortcut | keys a window receives
#       | orientation: name, toggle's name, angle | qinfo's title
#       | the notification of the button that stands down | kma-buttons's lines
own="touch $work/own-shortcut"
stock_given_way="kma-buttons: button 2: key XF86HomePage was Xfce's stock shortcut for \"exo-open --launch WebBrowser\"; removed from the keyboard shortcuts, the touch button takes it"
logins=(
    "1|C.UTF-8|Adwaita||a a|left|Left|90|About Quorvel OS||$stock_given_way"
    "2|de_DE.UTF-8|HighContrastInverse|Menu||inverted|Umgedreht|180|Über Quorvel OS|Touch-Taste 1 ist aus|kma-buttons: button 1: key Menu is bound to \"$own\" in the keyboard shortcuts; the touch button stands down"
)

for row in "${logins[@]}"; do
    IFS='|' read -r number lang theme own_key want_keys turn toggle angle about_title off_summary said <<<"$row"
    echo "-- login $number: $lang, theme $theme${own_key:+, a shortcut of the user on $own_key}"
    rm -f "$work/pressed" "$work/own-shortcut" "$work/setup.log"
    x_server
    login "$lang" "$work/session-$number.log"
    wait_for 30 ours xfsettingsd >/dev/null || fail "login $number: the settings daemon never started"
    wait_for 30 ours kma-buttons >/dev/null || fail "login $number: kma-buttons was not started by the session"
    wait_for 30 ours xfce4-panel >/dev/null
    # Counted once as long again has passed as the later daemon took to
    # start after the session did (a second copy from the same autostart
    # would have come within that time), measured in this login.
    bound=1
    for pid in $(ours kma-buttons) $(ours kma-autorotate); do
        took=$((($(awk '{ print $22 }' "/proc/$pid/stat") - $(awk '{ print $22 }' "/proc/$(ours xfce4-session | head -n 1)/stat")) / $(getconf CLK_TCK) + 1))
        ((took > bound)) && bound=$took
    done
    sleep "$bound"
    check "login $number: kma-buttons runs once, started by the session" 1 "$(ours kma-buttons | wc -l)"
    wait_for 10 ours kma-autorotate >/dev/null
    check "login $number: kma-autorotate runs once, started by the session" 1 "$(ours kma-autorotate | wc -l)"
    # This machine's session has no sensor service: it waits for one.
    check "login $number: kma-autorotate's state" "no accelerometer" "$(in_session kma-autorotate --status 2>&1)"
    # The panel's button shows the state, and follows a lock and an unlock.
    # Its last look (its log also says its size, when the panel gives one).
    button_says() { grep -a 'kma-rotation-lock-DEBUG: .*: shown: ' "$work/session-$number.log" | tail -n 1 | grep -q ": shown: $1: "; }
    wait_for 30 button_says "no accelerometer" && pass "login $number: the panel's button says there is no accelerometer" ||
        fail "login $number: the panel's button: $(grep -a 'kma-rotation-lock' "$work/session-$number.log" | tail -n 3)"
    in_session kma-autorotate --lock >/dev/null
    wait_for 30 button_says locked && pass "login $number: the panel's button shows the lock" ||
        fail "login $number: the panel's button did not follow the lock: $(grep -a 'kma-rotation-lock' "$work/session-$number.log" | tail -n 3)"
    in_session kma-autorotate --unlock >/dev/null
    wait_for 30 button_says "no accelerometer" && pass "login $number: the panel's button shows the unlock" ||
        fail "login $number: the panel's button did not follow the unlock"
    # The theme the user has chosen in the appearance settings.
    [[ "$(setting xsettings /Net/ThemeName)" == "$theme" ]] || set_setting xsettings /Net/ThemeName string "$theme"

    # ---- the touch buttons
    check "login $number: the keys a window received" "$want_keys" "$(press_touch_keys)"
    wait_for 5 test -e "$work/pressed" && pass "login $number: button 2's command ran" || fail "login $number: button 2's command did not run"
    check "login $number: the command ran as the user" quorvel "$(stat -c %U "$work/pressed" 2>/dev/null)"
    if [[ -n "$own_key" ]]; then
        wait_for 5 test -e "$work/own-shortcut" && pass "login $number: $own_key ran the user's own shortcut" ||
            fail "login $number: $own_key did not run the user's own shortcut"
        # The session's notification service logs what it takes as it takes it.
        logged() { [[ $(/usr/bin/python3 "$here/../lib/notifyd_log.py" "$home" "$off_summary") != 0 ]]; }
        wait_for 30 logged
        notified=$(/usr/bin/python3 "$here/../lib/notifyd_log.py" "$home" "$off_summary")
        check "login $number: the button that stands down says so once, as a desktop notification in the session's language" 1 "$notified"
    fi

    # ---- the stock shortcuts: all still bound in the user's shortcuts but the
    # touch key's.
    in_session xfconf-query -c xfce4-keyboard-shortcuts -l >"$work/shortcuts"
    missing=$(grep '^/commands/default/' "$work/shortcuts" | sed 's|^/commands/default/||' | while read -r name; do
        grep -qxF "/commands/custom/$name" "$work/shortcuts" || echo "$name"
    done | xargs)
    check "login $number: stock shortcuts still bound, but HomePage" HomePage "$missing"

    # ---- kma from its desktop entry: a turn, kept
    in_session gtk-launch kma >/dev/null 2>&1
    if kma=$(wait_for 30 xdotool search --onlyvisible --name '^Kelmora \(V2\.0\.5\)$') &&
        at=$(in_session python3 "$work/widget_at.py" "$toggle" "toggle button"); then
        kma=$(head -n 1 <<<"$kma")
        pass "login $number: kma shown from its desktop entry, in the session's language"
        # shellcheck disable=SC2086
        xdotool mousemove --window "$kma" $at click 1
        if wait_for 10 bash -c "[[ \$(xdotool getactivewindow) != $kma ]]"; then
            xdotool key Return
            wait_for 10 bash -c "[[ \$(xdotool getactivewindow) == $kma ]]" || fail "login $number: the question stayed open"
        else
            fail "login $number: no question after the turn"
        fi
        check "login $number: the display setup script, through sudo" "root $turn DISPLAY=:0" "$(cat "$work/setup.log" 2>/dev/null)"
        check "login $number: the rotation kept" "$turn" "$(cat /etc/qv/rotation)"
        # The settings daemon sees another screen change after the profile is stored.
        in_session xrandr -s 0
        # A bound, not measured: the settings daemon answers a screen change
        # within it on this machine (it says nothing when it has).
        sleep 2  # a bound, not measured: nothing tells that the daemon has handled the change
        check "login $number: the profile in the settings store, after the daemon saw the screen change" \
            "$(profile "$angle" | sort)" "$(stored_profile)"
        in_theme_and_closed kma "$kma"
    else
        fail "login $number: kma not shown from its desktop entry with its \"$toggle\" toggle"
    fi

    # ---- qinfo from its desktop entry
    in_session gtk-launch qinfo >/dev/null 2>&1
    if about=$(wait_for 30 xdotool search --onlyvisible --name "^$about_title\$"); then
        about=$(head -n 1 <<<"$about")
        pass "login $number: qinfo shown from its desktop entry, in the session's language"
        in_theme_and_closed qinfo "$about"
    else
        fail "login $number: qinfo not shown from its desktop entry as \"$about_title\""
    fi

    # ---- what the user sets for the next login, in the settings dialogs:
    # a shortcut of their own on the menu key, notifications logged.
    if ((number == 1)); then
        set_setting xfce4-keyboard-shortcuts /commands/custom/Menu string "$own"
        set_setting xfce4-notifyd /notification-log bool true
        set_setting xfce4-notifyd /log-level uint 1
    fi

    # ---- logout; the display manager then stops the X server
    in_session xfce4-session-logout --logout
    wait_for 30 bash -c "! kill -0 $session 2>/dev/null" || fail "login $number: the session did not end"
    kill "$xserver"
    wait "$xserver" 2>/dev/null
    wait_for 10 bash -c "! pgrep -u $uid -x kma-buttons >/dev/null && ! pgrep -u $uid -x kma-autorotate >/dev/null"
    check "login $number: after logout, nothing of ours runs" "" \
        "$(for p in kma-buttons kma-autorotate kma qinfo; do pgrep -u "$uid" -x "$p"; done | xargs)"
    check "login $number: the session's log: nothing of ours but the expected" "" \
        "$(ours_said "$work/session-$number.log" "$said")"
done

echo "$passed passed, $failed failed"
((failed == 0))

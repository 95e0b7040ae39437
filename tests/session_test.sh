#!/usr/bin/env bash
# The device's session, as a user meets it: inside the sandbox, as root,
# with /etc, /usr and /var overlaid, the amd64 packages installed with dpkg,
# then a real Xfce session (xfce4-session with xfwm4, xfsettingsd,
# xfce4-panel, xfce4-notifyd and the autostart entries, Debian's stock
# defaults) started for a fresh account in group kma on a private X server
# and session bus, as a display manager starts it. Checks kma-buttons
# started by the session, the three touch buttons, the stock shortcuts,
# kma and qinfo started from their desktop entries, the session's log, and
# a logout that leaves nothing of ours behind; then a second login.
#   session_test.sh PACKAGE_DIR VERSION
# shellcheck disable=SC2015
set -uo pipefail
dir=$1
version=$2
failures=0
check() { # check WHAT WANT GOT
    if [[ "$2" == "$3" ]]; then echo "  ok: $1"; else echo "  FAIL: $1: $(printf %q "$3"), want $(printf %q "$2")" >&2; failures=$((failures + 1)); fi
}
wait_for() { # wait_for SECONDS COMMAND...
    local limit=$1
    shift
    for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

dpkg -i "$dir/qv-display-setup_${version}_all.deb" "$dir/qinfo_${version}_amd64.deb" "$dir/kma_${version}_amd64.deb" \
    "$dir/kma-buttons_${version}_amd64.deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }

# A fresh account, as on first login: nothing of ours in its folder.
work=$(mktemp -d)
chmod 755 "$work"
home=$work/home
mkdir "$home"
groupadd -f users
useradd -M -d "$home" -g users -G kma -s /bin/bash quorvel
uid=$(id -u quorvel)
chown quorvel:users "$home"
as_user() { setpriv --reuid="$uid" --regid="$(id -g quorvel)" --init-groups "$@"; }

# The X server, as the display manager runs it.
display=:5
Xvfb "$display" -nolisten tcp -noreset -screen 0 720x1280x24 >/dev/null 2>&1 &
xserver=$!
wait_for 10 env DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no X server" >&2; exit 1; }
export DISPLAY=$display

login() { # login LOG: a session for the account, its output in LOG
    as_user env -i HOME="$home" USER=quorvel LOGNAME=quorvel SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY="$display" LANG=C.UTF-8 XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share \
        dbus-run-session -- xfce4-session >"$1" 2>&1 &
    session=$!
}
ours() { pgrep -u "$uid" -x "$1"; }
session_env() { # the environment of the running session, for commands run in it
    local pid
    pid=$(pgrep -u "$uid" -x xfce4-session | head -n 1)
    tr '\0' '\n' <"/proc/$pid/environ" | grep -E '^(DBUS_SESSION_BUS_ADDRESS|HOME|USER|DISPLAY|XDG_[A-Z_]*)='
}
in_session() { # in_session COMMAND...: run as the user, in the session's environment
    local vars
    mapfile -t vars < <(session_env)
    as_user env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "${vars[@]}" "$@"
}

printf 'key:a\ncmd:touch %s/pressed\nnon:\n' "$work" >/etc/kma/button_actions.cfg
chmod 664 /etc/kma/button_actions.cfg
chmod 777 "$work"

# ---- first login -------------------------------------------------------------
login "$work/session-1.log"
wait_for 30 ours xfsettingsd >/dev/null || echo "  FAIL: the settings daemon never started" >&2
wait_for 30 ours kma-buttons >/dev/null || echo "  FAIL: kma-buttons was not started by the session" >&2
wait_for 30 ours xfce4-panel >/dev/null
sleep 3
check "kma-buttons runs once, started by the session" 1 "$(ours kma-buttons | wc -l)"

# A window of the session has the focus and shows the keys it receives.
in_session xev -event keyboard -name "touch test" >"$work/xev" 2>/dev/null &
xev=$!
wait_for 20 bash -c "xdotool search --onlyvisible --name '^touch test$' >/dev/null" || echo "  FAIL: no test window" >&2
win=$(xdotool search --onlyvisible --name '^touch test$' | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null
sleep 0.5
: >"$work/xev"
for key in Menu XF86HomePage XF86Back; do
    xdotool key "$key"
    sleep 0.5
done
keys=$(grep -a -o 'keysym 0x[0-9a-f]*, [A-Za-z0-9_]*' "$work/xev" | sed 's/.*, //' | xargs)
check "button 1 (hotkey): the window received a, and no touch key" "a a" "$keys"
wait_for 5 test -e "$work/pressed" && check "button 2 (command): it ran" yes yes || check "button 2 (command): it ran" yes no
check "the command ran as the user" quorvel "$(stat -c %U "$work/pressed" 2>/dev/null)"
kill "$xev" 2>/dev/null

# The stock shortcuts: every one still bound in the user's shortcuts but the
# touch key's.
in_session xfconf-query -c xfce4-keyboard-shortcuts -l >"$work/shortcuts"
missing=$(grep '^/commands/default/' "$work/shortcuts" | sed 's|^/commands/default/||' | while read -r name; do
    grep -qxF "/commands/custom/$name" "$work/shortcuts" || echo "$name"
done | xargs)
check "stock shortcuts still bound, but HomePage" HomePage "$missing"

# kma and qinfo from their desktop entries, as the menu starts them.
for app in "kma|^Kelmora \(V2\.0\.5\)$" "qinfo|^About Quorvel OS$"; do
    id=${app%%|*}
    title=${app#*|}
    in_session gtk-launch "$id" >/dev/null 2>&1
    if wait_for 30 bash -c "xdotool search --onlyvisible --name '$title' >/dev/null"; then
        check "$id: shown from its desktop entry" yes yes
        wmctrl -c "$(xdotool search --onlyvisible --name "$title" | head -n 1 | xargs xdotool getwindowname)"
        wait_for 30 bash -c "! pgrep -u $uid -x $id >/dev/null" && check "$id: closed" yes yes || check "$id: closed" yes no
    else
        check "$id: shown from its desktop entry" yes no
    fi
done

# ---- logout --------------------------------------------------------------------
in_session xfce4-session-logout --logout
wait_for 30 bash -c "! kill -0 $session 2>/dev/null" || echo "  FAIL: the session did not end" >&2
# The display manager then stops the X server.
kill "$xserver"
wait "$xserver" 2>/dev/null
wait_for 10 bash -c "! pgrep -u $uid -x kma-buttons >/dev/null"
check "after logout, nothing of ours runs" "" "$(for p in kma-buttons kma qinfo; do pgrep -u "$uid" -x "$p"; done | xargs)"
# GLib's and GTK's warnings name the program ("(kma:123): Gtk-WARNING **");
# kma-buttons's own lines start with its name (the stock shortcut taken is
# the one expected).
ours_said() {
    grep -a -E '\((kma|qinfo|kma-buttons):[0-9]+\): [^ ]*(WARNING|CRITICAL)|^kma-buttons:' "$1" |
        grep -v '^kma-buttons: button 2: key XF86HomePage was Xfce' || true
}
warnings=$(ours_said "$work/session-1.log")
check "the session's log: no warnings of ours" "" "$warnings"

# ---- a second login ----------------------------------------------------------
Xvfb "$display" -nolisten tcp -noreset -screen 0 720x1280x24 >/dev/null 2>&1 &
xserver=$!
wait_for 10 env DISPLAY=$display xdpyinfo >/dev/null 2>&1
login "$work/session-2.log"
wait_for 30 ours kma-buttons >/dev/null
sleep 3
check "second login: kma-buttons runs once" 1 "$(ours kma-buttons | wc -l)"
check "second login: nothing of ours in the log" "" "$(ours_said "$work/session-2.log")"
in_session xfce4-session-logout --logout
wait_for 30 bash -c "! kill -0 $session 2>/dev/null"
kill "$xserver"
wait "$xserver" 2>/dev/null

((failures == 0))

#!/usr/bin/env bash
# kma-buttons beside Xfce's real settings daemon (xfsettingsd, with its
# settings store xfconfd on the sandbox's session bus and Debian's stock
# keyboard shortcuts, a fresh account): the daemon grabs its shortcuts'
# keys first, as when a session starts, and one stock default (HomePage,
# the web browser) sits on touch button 2's key.
#   desktop_shortcuts_test.sh KMA_BUTTONS KEY_RECORDER
# Run inside scripts/sandbox --x.
# shellcheck disable=SC2015
set -uo pipefail
bin=$1
recorder=$2
actions=/etc/kma/button_actions.cfg
work=$(mktemp -d)
chmod 755 "$work"
# shellcheck source=tests/check_lib.sh
. "$(dirname "$0")/check_lib.sh"
shortcut() { xfconf-query -c xfce4-keyboard-shortcuts -p "$1" 2>/dev/null; }
# Whether another client holds the key (a grab of our own fails).
held_by_daemon() { "$recorder" --try-grab "$1"; }

printf 'key:a\nkey:b\nkey:c\n' >"$actions"
"$recorder" >>"$work/events" &
recorder_pid=$!
wait_for 10 grep -qx ready "$work/events" || { echo "FAIL: the recorder got no focus" >&2; exit 1; }
events() { grep -v '^ready$' "$work/events"; }

# The settings daemon of a first login: it copies the stock shortcuts into
# the user's own and grabs their keys.
xfsettingsd --disable-wm-check 2>"$work/xfsettingsd.log" &
daemon=$!
wait_for 10 shortcut /commands/custom/HomePage >/dev/null || fail "xfsettingsd made no shortcuts"
wait_for 10 held_by_daemon XF86HomePage || fail "xfsettingsd does not hold XF86HomePage"
check "the stock default on XF86HomePage" "exo-open --launch WebBrowser" "$(shortcut /commands/custom/HomePage)"
xfconf-query -c xfce4-keyboard-shortcuts -lv | sort >"$work/before"

# ---- a stock default gives way ---------------------------------------------
"$bin" 2>"$work/stderr" &
performer=$!
wait_for 10 grep -q "takes it" "$work/stderr"
sleep 0.5
check "the message" 'kma-buttons: button 2: key XF86HomePage was Xfce'"'"'s stock shortcut for "exo-open --launch WebBrowser"; removed from the keyboard shortcuts, the touch button takes it' "$(cat "$work/stderr")"
: >"$work/events"
for key in Menu XF86HomePage XF86Back; do
    xdotool key "$key"
    sleep 0.3
done
check "all three buttons act" $'press a\nrelease a\npress b\nrelease b\npress c\nrelease c' "$(events)"
check "the stock shortcut is gone from the user's shortcuts" "" "$(shortcut /commands/custom/HomePage)"
check "the stock default itself stays" "exo-open --launch WebBrowser" "$(shortcut /commands/default/HomePage)"
xfconf-query -c xfce4-keyboard-shortcuts -lv | sort >"$work/after"
check "no other shortcut changed" "< /commands/custom/HomePage exo-open --launch WebBrowser" \
    "$(diff "$work/before" "$work/after" | grep '^[<>]' | tr -s ' ')"
kill -TERM "$performer"
wait "$performer"
check "SIGTERM: exit 0" 0 "$?"

# ---- the user's own shortcut on a touch key is respected --------------------
# Bound in the keyboard settings to a command of the user's: the daemon
# takes the key again, the button stands down and says so once, also as a
# desktop notification.
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/HomePage -n -t string -s "touch $work/own-shortcut"
wait_for 10 held_by_daemon XF86HomePage || fail "xfsettingsd did not take XF86HomePage for the user's shortcut"
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notifications" 2>&1 &
monitor=$!
sleep 0.5
"$bin" 2>"$work/stderr" &
performer=$!
wait_for 10 grep -q "stands down" "$work/stderr"
wait_for 5 grep -q "Touch button 2 is off" "$work/notifications"
check "the user's shortcut: the message" "kma-buttons: button 2: key XF86HomePage is bound to \"touch $work/own-shortcut\" in the keyboard shortcuts; the touch button stands down" "$(cat "$work/stderr")"
grep -q 'string "Touch button 2 is off"' "$work/notifications" && pass "the user's shortcut: a desktop notification" ||
    fail "no notification: $(cat "$work/notifications")"
check "the user's shortcut: notified once" 1 "$(grep -c 'string "Touch button 2 is off"' "$work/notifications")"
: >"$work/events"
for key in Menu XF86HomePage XF86Back; do
    xdotool key "$key"
    sleep 0.3
done
check "the other two buttons act, button 2 does not" $'press a\nrelease a\npress c\nrelease c' "$(events)"
wait_for 5 test -e "$work/own-shortcut" && pass "the user's shortcut still runs" || fail "the user's shortcut did not run"
check "the user's shortcut is kept" "touch $work/own-shortcut" "$(shortcut /commands/custom/HomePage)"
kill -TERM "$performer"
wait "$performer"
kill "$monitor" 2>/dev/null
wait "$monitor" 2>/dev/null

# Every touch key bound to a shortcut of the user's: all three buttons stand
# down, each said in a notification before the program ends with nothing to
# do.
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/Menu -n -t string -s "touch $work/menu-shortcut"
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/Back -n -t string -s "touch $work/back-shortcut"
wait_for 10 held_by_daemon Menu || fail "xfsettingsd did not take Menu for the user's shortcut"
wait_for 10 held_by_daemon XF86Back || fail "xfsettingsd did not take XF86Back for the user's shortcut"
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notifications" 2>&1 &
monitor=$!
sleep 0.5
"$bin" 2>"$work/stderr"
check "every key the user's: ends with 1" 1 "$?"
check "every key the user's: the messages" \
    "kma-buttons: button 1: key Menu is bound to \"touch $work/menu-shortcut\" in the keyboard shortcuts; the touch button stands down
kma-buttons: button 2: key XF86HomePage is bound to \"touch $work/own-shortcut\" in the keyboard shortcuts; the touch button stands down
kma-buttons: button 3: key XF86Back is bound to \"touch $work/back-shortcut\" in the keyboard shortcuts; the touch button stands down
kma-buttons: none of the touch-button keys could be grabbed" "$(cat "$work/stderr")"
wait_for 5 bash -c "(( \$(grep -c 'string \"Touch button . is off\"' '$work/notifications') >= 3 ))"
check "every key the user's: each button's notification, before the end" \
    "Touch button 1 is off|Touch button 2 is off|Touch button 3 is off" \
    "$(grep -o 'string "Touch button . is off"' "$work/notifications" | sed 's/string //; s/"//g' | paste -sd '|')"
kill "$monitor" 2>/dev/null
wait "$monitor" 2>/dev/null
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/Menu -r
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/Back -r
released_by_daemon() { ! held_by_daemon "$1"; }
wait_for 10 released_by_daemon Menu || fail "xfsettingsd kept Menu"
wait_for 10 released_by_daemon XF86Back || fail "xfsettingsd kept XF86Back"

# ---- a notification service that needs a moment -----------------------------
# At login the bus starts the service for kma-buttons, alone or while the
# session starts its own at the same moment (one of the two leaves); a
# service owns its name a moment before it answers. The notification
# reaches it, once, and the user's command in it shows as it is (the
# service reads markup). On a bus of its own, whose service file for the name
# comes before the installed one (the first found is the one started).
notifier=$(cd "$(dirname "$0")" && pwd)/late_notifier.py
mkdir -p "$work/services"
printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/python3 %s %s\n' \
    "$notifier" "$work/notified" >"$work/services/org.freedesktop.Notifications.service"
cat >"$work/bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <servicedir>$work/services</servicedir>
  <standard_session_servicedirs/>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
END
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" 2>/dev/null &
bus_daemon=$!
wait_for 10 test -s "$work/bus.address" || fail "no bus of its own"
session_bus=$DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
# The session's settings store on that bus, with a shortcut of the user's
# that reads as markup.
own="touch $work/own-shortcut && echo '<b>a</b> & b'"
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/HomePage -n -t string -s "$own"
bus_call() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "org.freedesktop.DBus.$1" "${@:2}"; }
service_gone() { bus_call NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean false'; }
for started in "by the bus" "by the bus and by the session"; do
    rm -f "$work/notified" "$work/notified.pid" "$work/notified.shown"
    session_notifier=
    if [[ "$started" == *session ]]; then
        /usr/bin/python3 "$notifier" "$work/notified" &
        session_notifier=$!
    fi
    "$bin" 2>"$work/stderr" &
    performer=$!
    wait_for 20 grep -qs "Touch button 2 is off" "$work/notified"
    sleep 1
    check "a notification service started $started, answering after a moment: notified once" \
        "Touch button 2 is off" "$(cat "$work/notified" 2>/dev/null)"
    check "a notification service started $started: the user's command shown as it is" \
        "Its key XF86HomePage runs \"$own\", a shortcut set in the keyboard settings. Remove that shortcut there and log in again to use the touch button." \
        "$(cat "$work/notified.shown" 2>/dev/null)"
    check "a notification service started $started: the button stands down" \
        "kma-buttons: button 2: key XF86HomePage is bound to \"$own\" in the keyboard shortcuts; the touch button stands down" \
        "$(cat "$work/stderr")"
    kill -TERM "$performer"
    wait "$performer"
    # The service the bus started is not our child: ended by the id it wrote.
    for pid in $(cat "$work/notified.pid" 2>/dev/null) $session_notifier; do kill "$pid" 2>/dev/null; done
    [[ -z "$session_notifier" ]] || wait "$session_notifier" 2>/dev/null
    wait_for 10 service_gone || fail "the notification service did not end"
done
# A notification service that owns its name and never answers: the other
# buttons act meanwhile, and a stop ends the program at once.
rm -f "$work/notified" "$work/notified.pid" "$work/notified.asked"
/usr/bin/python3 "$notifier" "$work/notified" never &
silent=$!
wait_for 10 bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q true"
"$bin" 2>"$work/stderr" &
performer=$!
wait_for 10 grep -qs GetCapabilities "$work/notified.asked" || fail "the silent service was never asked"
: >"$work/events"
for key in Menu XF86HomePage XF86Back; do
    xdotool key "$key"
    sleep 0.3
done
check "a notification service that never answers: the other buttons act" $'press a\nrelease a\npress c\nrelease c' "$(events)"
stops_promptly "a notification service that never answers" "$performer"
kill "$silent" 2>/dev/null
wait "$silent" 2>/dev/null
kill "$bus_daemon"
wait "$bus_daemon" 2>/dev/null
DBUS_SESSION_BUS_ADDRESS=$session_bus

# ---- a stock shortcut's key held by another program ---------------------------
# Only the settings daemon gives up a key when its shortcut goes: with the
# key held by another program, the user's stock shortcut stays.
stock="exo-open --launch WebBrowser"
xfconf-query -c xfce4-keyboard-shortcuts -p /commands/custom/HomePage -s "$stock"
kill "$daemon"
wait "$daemon" 2>/dev/null
"$recorder" --grab XF86HomePage >"$work/grabber" &
grabber=$!
wait_for 5 grep -qx grabbed "$work/grabber"
# held_key_row WHAT MESSAGES: kma-buttons started while another program holds
# the key.
held_key_row() {
    "$bin" 2>"$work/stderr" &
    performer=$!
    # The give-way tries for half a minute before it says so.
    wait_for 90 grep -q "XF86HomePage is already taken" "$work/stderr"
    check "$1: the message" "$2" "$(cat "$work/stderr")"
    check "$1: the stock shortcut stays" "$stock" "$(shortcut /commands/custom/HomePage)"
    kill -TERM "$performer"
    wait "$performer"
}
taken="kma-buttons: button 2: key XF86HomePage is already taken by another program"
held_key_row "no settings daemon, the key held by another program" "$taken"
# The settings daemon runs but came second: the key is not its own. The
# shortcut, removed in the hope it lets the key go, comes back.
xfsettingsd --disable-wm-check 2>>"$work/xfsettingsd.log" &
daemon=$!
wait_for 10 bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.xfce.SettingsDaemon | grep -q true"
# The wait is said once, after the quick tries (five seconds).
held_key_row "the settings daemon runs, the key held by another program" \
    "kma-buttons: button 2: key XF86HomePage waits for Xfce's settings daemon to let it go"$'\n'"$taken"
# A stop (a logout) during that wait: the shortcut removed in the hope the
# daemon lets the key go is back before kma-buttons ends.
"$bin" 2>"$work/stderr" &
performer=$!
stock_removed() { [[ "$(shortcut /commands/custom/HomePage)" != "$stock" ]]; }
if wait_for 10 stock_removed; then
    stops_promptly "a stop while the key waits for the settings daemon" "$performer"
    check "a stop while the key waits for the settings daemon: the stock shortcut back" "$stock" \
        "$(shortcut /commands/custom/HomePage)"
else
    fail "a stop while the key waits for the settings daemon: the shortcut was never removed"
    kill "$performer"
    wait "$performer"
fi
# And the next start finds it as before: the key still another program's.
held_key_row "started again after that stop" \
    "kma-buttons: button 2: key XF86HomePage waits for Xfce's settings daemon to let it go"$'\n'"$taken"
kill "$grabber"
wait "$grabber" 2>/dev/null

kill "$recorder_pid" "$daemon" 2>/dev/null
wait "$recorder_pid" "$daemon" 2>/dev/null

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]

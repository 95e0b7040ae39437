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
kill "$monitor" "$recorder_pid" "$daemon" 2>/dev/null
wait "$monitor" "$recorder_pid" "$daemon" 2>/dev/null

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]

#!/usr/bin/env bash
# kma-buttons through a real X server (the sandbox's Xvfb): the touch-button
# keys pressed with XTest as the device's keys arrive, a small window that
# has the focus recording the key events it receives, and the actions file
# of the simulated device.
#   buttons_test.sh KMA_BUTTONS KEY_RECORDER
# shellcheck disable=SC2015,SC2016,SC2009
set -uo pipefail
bin=$1
recorder=$2
actions=/etc/kma/button_actions.cfg
work=$(mktemp -d)
chmod 755 "$work"
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() { # check WHAT EXPECTED ACTUAL
    if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: expected $(printf %q "$2"), got $(printf %q "$3")"; fi
}
wait_for() { # wait_for SECONDS COMMAND...
    local limit=$1
    shift
    for ((i = 0; i < limit * 20; i++)); do "$@" && return 0; sleep 0.05; done
    return 1
}

# The recording window, focused; its events go to $work/events.
# Appending, so that emptying the file between cases starts it afresh.
"$recorder" >>"$work/events" &
recorder_pid=$!
wait_for 10 grep -qx ready "$work/events" || { echo "FAIL: the recorder got no focus" >&2; exit 1; }
events() { grep -v '^ready$' "$work/events"; }
clear_events() { : >"$work/events"; }

# start_performer [ARGS...]: kma-buttons in the background, its messages in
# $work/stderr, running once its grabs are in place.
start_performer() {
    : >"$work/stderr"
    "$bin" "$@" 2>"$work/stderr" &
    performer=$!
    sleep 0.4
}
stop_performer() {
    kill -TERM "$performer" 2>/dev/null
    wait "$performer"
    performer_status=$?
}
press() { xdotool key "$1"; sleep 0.3; }
said() { cat "$work/stderr"; }

# ---- hotkeys: the focused window receives exactly the chord --------------------
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"
start_performer
chord_cases=(
    # stored hotkey | events the focused window receives
    "Return|press Return,release Return"
    "ctrl+c|press Control_L,press c,release c,release Control_L"
    "ctrl+alt+t|press Control_L,press Alt_L,press t,release t,release Alt_L,release Control_L"
    "shift+Tab|press Shift_L,press Tab,release Tab,release Shift_L"
    "super|press Super_L,release Super_L"
    "XF86AudioMute|press XF86AudioMute,release XF86AudioMute"
    "XF86Launch0|press XF86Launch0,release XF86Launch0"
    " Ctrl + s |press Control_L,press s,release s,release Control_L"
)
xmodmap -pke | grep -qw XF86Launch0 && fail "XF86Launch0 is on the keyboard map: pick another absent key"
for c in "${chord_cases[@]}"; do
    hotkey=${c%%|*}
    expected=${c#*|}
    printf 'key:%s\nnon:\nnon:\n' "$hotkey" >"$actions"
    clear_events
    press Menu
    check "hotkey '$hotkey'" "${expected//,/$'\n'}" "$(events)"
done
xmodmap -pke | grep -qw XF86Launch0 && fail "the borrowed key stayed on the keyboard map"

# A held touch key repeats; the chord is sent once, and neither the touch
# key nor its repeats reach the window.
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"
clear_events
xdotool keydown Menu
sleep 1.2
xdotool keyup Menu
sleep 0.3
check "held key: one chord" $'press Control_L\npress c\nrelease c\nrelease Control_L' "$(events)"

# Caps Lock and Num Lock on: the buttons still work.
xdotool key Caps_Lock Num_Lock
sleep 0.2
clear_events
press Menu
check "with Caps Lock and Num Lock" $'press Control_L\npress c\nrelease c\nrelease Control_L' "$(events)"
xdotool key Caps_Lock Num_Lock
sleep 0.2

# The other two buttons read their own lines.
printf 'non:\nkey:a\nkey:b\n' >"$actions"
clear_events
press XF86HomePage
press XF86Back
check "buttons 2 and 3" $'press a\nrelease a\npress b\nrelease b' "$(events)"

# ---- lines that do nothing, each with its message ------------------------------
nothing_cases=(
    # file content (printf format) | message on standard error
    'non:\nnon:\nnon:\n|'
    'foo:bar\nnon:\nnon:\n|kma-buttons: button 1: unknown action "foo:bar"'
    'NON:\nnon:\nnon:\n|kma-buttons: button 1: unknown action "NON:"'
    '|kma-buttons: button 1: no action stored for it'
    'key:\nnon:\nnon:\n|kma-buttons: button 1: no hotkey given'
    'key:ctrl+nosuchkey\n|kma-buttons: button 1: unknown key name "nosuchkey" in hotkey "ctrl+nosuchkey"'
    'key:ctrl++c\n|kma-buttons: button 1: empty key name in hotkey "ctrl++c"'
    'key:ctrl+Menu\n|kma-buttons: button 1: hotkey "ctrl+Menu" uses the touch-button key Menu; not sent'
    'key:XF86Back\n|kma-buttons: button 1: hotkey "XF86Back" uses the touch-button key XF86Back; not sent'
)
for c in "${nothing_cases[@]}"; do
    content=${c%%|*}
    message=${c#*|}
    # shellcheck disable=SC2059
    printf "$content" >"$actions"
    : >"$work/stderr"
    clear_events
    press Menu
    check "nothing sent for '$content'" "" "$(events)"
    check "message for '$content'" "$message" "$(said)"
done
rm -f "$actions"
: >"$work/stderr"
press Menu
check "missing file: the reader's message and the button's" \
    $'Error opening file /etc/kma/button_actions.cfg\nkma-buttons: button 1: no action stored for it' "$(said)"
printf 'key:x\nnon:\nnon:\n' >"$actions"
clear_events
press Menu
check "the file fixed: the next press works" $'press x\nrelease x' "$(events)"

# Replaced between two presses the way kma saves: a new file renamed over.
printf 'key:y\nnon:\nnon:\n' >"$actions.new"
mv "$actions.new" "$actions"
clear_events
press Menu
check "a file renamed over: the new action" $'press y\nrelease y' "$(events)"
kill -0 "$performer" 2>/dev/null && pass "still running after all of the above" || fail "kma-buttons stopped"

# ---- one performer per display ---------------------------------------------
"$bin" 2>"$work/second"
check "a second one exits 0" 0 "$?"
check "a second one says so" "kma-buttons: already running on this display" "$(cat "$work/second")"
stop_performer
check "SIGTERM: exit 0" 0 "$performer_status"

# ---- --keys ----------------------------------------------------------------
printf 'key:a\nkey:b\nkey:c\n' >"$actions"
start_performer --keys F9,F10,F11
clear_events
press F10
press Menu
check "--keys: F10 is button 2, Menu no button" $'press b\nrelease b\npress Menu\nrelease Menu' "$(events)"
stop_performer
"$bin" --keys F9,Bogus,F11 2>"$work/stderr"
check "--keys with an unknown name: exit 2" 2 "$?"
check "--keys with an unknown name: the message" 'kma-buttons: unknown key name "Bogus" for button 2' "$(said)"
"$bin" --keys F9,F10 2>"$work/stderr"
check "--keys with two names: exit 2" 2 "$?"

# ---- keys held by another program ----------------------------------------------
"$recorder" --grab Menu >"$work/grabber" &
grabber=$!
wait_for 5 grep -qx grabbed "$work/grabber"
start_performer
check "a taken key: the message" "kma-buttons: button 1: key Menu is already taken by another program" "$(said)"
clear_events
press XF86HomePage
press XF86Back
check "a taken key: the other two work" $'press b\nrelease b\npress c\nrelease c' "$(events)"
stop_performer
kill "$grabber"
wait "$grabber" 2>/dev/null
"$recorder" --grab Menu XF86HomePage XF86Back >"$work/grabber" &
grabber=$!
wait_for 5 grep -qx grabbed "$work/grabber"
"$bin" 2>"$work/stderr"
status=$?
[[ $status != 0 ]] && pass "all three taken: non-zero exit ($status)" || fail "all three taken: exit 0"
check "all three taken: the messages" "kma-buttons: button 1: key Menu is already taken by another program
kma-buttons: button 2: key XF86HomePage is already taken by another program
kma-buttons: button 3: key XF86Back is already taken by another program
kma-buttons: none of the touch-button keys could be grabbed" "$(said)"
kill "$grabber"
wait "$grabber" 2>/dev/null

# ---- --identify --------------------------------------------------------------
"$bin" --identify >"$work/identified" 2>/dev/null &
identifier=$!
sleep 0.4
xdotool key XF86Launch9
wait "$identifier"
check "--identify: exit 0" 0 "$?"
check "--identify: the key's name" XF86Launch9 "$(cat "$work/identified")"

# ---- commands, as an ordinary user ---------------------------------------------
user=65534
home="$work/home"
marks="$work/marks"
mkdir -p "$home" "$marks"
chown "$user:$user" "$home" "$marks"
as_user() { setpriv --reuid=$user --regid=$user --clear-groups env HOME="$home" "$@"; }
if ! as_user true 2>/dev/null; then
    echo "commands: no ordinary user to switch to here (needs root); their cases are left out" >&2
else
: >"$work/stderr"
(exec setpriv --reuid=$user --regid=$user --clear-groups env HOME="$home" "$bin" 2>"$work/stderr") &
performer=$!
sleep 0.5
mark='echo "$(id -u) $(cut -d" " -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) $PWD" >>'"$marks"'/m'
printf 'cmd:%s\ncmd:sleep 60\ncmd:true\n' "$mark" >"$actions"
performer_sid=$(cut -d' ' -f6 "/proc/$performer/stat")
press Menu
press Menu
wait_for 5 test -s "$marks/m"
sleep 0.3
check "cmd: one run per press" 2 "$(wc -l <"$marks/m")"
read -r uid sid stdin cwd <"$marks/m"
check "cmd: as the user" $user "$uid"
[[ "$sid" != "$performer_sid" ]] && pass "cmd: in its own session" || fail "cmd: in the performer's session $sid"
check "cmd: standard input" /dev/null "$stdin"
check "cmd: working folder" "$home" "$cwd"
# A command that never ends holds nothing up.
press XF86HomePage
: >"$marks/m"
start=$(date +%s%N)
xdotool key Menu
wait_for 5 test -s "$marks/m" && pass "cmd: the next press runs at once after 'sleep 60' started" ||
    fail "cmd: the next press was held up"
elapsed=$((($(date +%s%N) - start) / 1000000))
((elapsed < 2000)) || fail "cmd: took $elapsed ms"
# Held: one run.
: >"$marks/m"
xdotool keydown Menu
sleep 1.2
xdotool keyup Menu
sleep 0.5
check "cmd: a held key runs once" 1 "$(wc -l <"$marks/m")"
for _ in 1 2 3 4 5; do xdotool key XF86Back; done
sleep 0.5
zombies=$(ps -o stat= --ppid "$performer" | grep -c Z)
check "no zombies after several presses" 0 "$zombies"
check "no children left at all" "" "$(ps -o pid= --ppid "$performer")"
check "cmd: nothing said" "" "$(said)"
pkill -f "sleep 60" || true
kill -TERM "$performer"
wait "$performer"
check "as the user, SIGTERM: exit 0" 0 "$?"
fi

# As root a command is refused.
: >"$marks/m"
start_performer
press Menu
check "as root: no command run" "" "$(cat "$marks/m")"
check "as root: the message" "kma-buttons: button 1: commands are never run as root" "$(said)"
stop_performer

# ---- the X server going away ends it quietly -----------------------------------
Xvfb :7 -nolock -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wait_for 10 env DISPLAY=:7 xdpyinfo >/dev/null 2>&1
DISPLAY=:7 "$bin" 2>"$work/stderr" &
performer=$!
sleep 0.5
kill "$xvfb"
wait "$xvfb" 2>/dev/null
wait "$performer"
check "the X server gone: exit 0" 0 "$?"
check "the X server gone: nothing said" "" "$(said)"

kill "$recorder_pid" 2>/dev/null
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]

#!/usr/bin/env bash
# The real kma binary as a person meets it, on the simulated device (run
# inside scripts/sandbox with a window manager): pointer clicks and key
# presses through the X server, the effects read back from the device's
# files and the stand-ins' logs.
#   e2e_kma.sh KMA_BINARY [SCREENSHOT_DIR]
set -euo pipefail
# shellcheck source=tests/lib/e2e_lib.sh
. "$(dirname "$0")/../lib/e2e_lib.sh"
bin=$1
shots=${2:-}
logs=/var/log/qv

fail() { echo "FAIL: $*" >&2; exit 1; }
# A picture as a person sees the window: the pointer away from every
# control first (in the screen's corner, where no window is), so no tooltip
# covers it.
shot() {
    [[ -n "$shots" ]] || return 0
    xdotool mousemove 0 0
    settled_shot "$shots/$1.png" -window root
    echo "screenshot: $shots/$1.png"
}
[[ -z "$shots" ]] || mkdir -p "$shots"

# Waits until the command succeeds, for at most $1 seconds.
wait_for() {
    local limit=$1
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1  # asked again, a tenth of a second apart
    done
    return 1
}

setup_call() { echo "argc=1 [$1] DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0"; }

rm -f "$logs"/*.log
echo normal >/etc/qv/rotation
echo 128 >/sys/class/backlight/backlight/brightness

"$bin" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kelmora \(V2\.0\.5\)$' | head -n 1)
[[ -n "$win" ]] || fail "no Kelmora window"
# Its start over: the window drawn and settled (a rotation at start would
# have run the setup script by then).
settled -window "$win" || fail "the window never settled"
[[ ! -e $logs/setup.log ]] || fail "a rotation at start"
shot kma-screen

# Positions inside the window, as laid out on the device.
at() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
other_window() { local a; a=$(xdotool getactivewindow); [[ "$a" != "$win" ]] && echo "$a"; }

# Orientation: "left", then Enter keeps it.
at 417 161
wait_for 10 other_window >/dev/null || fail "no question after pressing left"
shot kma-question
xdotool key Return
wait_for 5 bash -c "[[ \$(xdotool getactivewindow) == $win ]]" || fail "the question stayed open"
[[ "$(cat $logs/setup.log)" == "$(setup_call left)" ]] || fail "setup calls: $(cat $logs/setup.log)"
[[ "$(cat /etc/qv/rotation)" == left ]] || fail "rotation file: $(cat /etc/qv/rotation)"
echo "kept left"

# "inverted", then the window manager closes the question: back to left.
at 572 161
question=$(wait_for 10 other_window) || fail "no question after pressing inverted"
question=$(other_window)
wmctrl -i -c "$question"
wait_for 5 bash -c "[[ \$(wc -l <$logs/setup.log) == 3 ]]" || fail "no revert"
expected=$(printf '%s\n%s\n%s' "$(setup_call left)" "$(setup_call inverted)" "$(setup_call left)")
[[ "$(cat $logs/setup.log)" == "$expected" ]] || fail "setup calls: $(cat $logs/setup.log)"
echo "closing the question reverted to left"

# Brightness: the 40% button, then a drag along the scale (one write).
at 217 362
wait_for 5 grep -qx 102 /sys/class/backlight/backlight/brightness || fail "40% did not write 102"
rm -f $logs/sudo.log
# The pauses are the drag's own pace, a finger's, not waits.
xdotool mousemove --window "$win" 200 316 mousedown 1 sleep 0.2 mousemove --window "$win" 400 316 \
    sleep 0.2 mousemove --window "$win" 600 316 sleep 0.2 mouseup 1  # a finger's pace, not a wait
wait_for 5 grep -qx 255 /sys/class/backlight/backlight/brightness ||
    fail "the drag wrote $(cat /sys/class/backlight/backlight/brightness)"
[[ $(grep -c chmod $logs/sudo.log) == 1 ]] || fail "the drag wrote $(grep -c chmod $logs/sudo.log) times"
echo "brightness: 40% wrote 102, a drag to the end wrote 255 once"

# Colour test: red fills the screen, then closes after three seconds.
at 228 470
wait_for 5 bash -c "xdotool search --onlyvisible --pid $pid --name '' | grep -vx $win | grep -q ." ||
    fail "no test window"
screen_colour() { import -window root -crop 1x1+360+640 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
is_red() { [[ $(screen_colour) == "#FF0000" ]]; }
not_red() { ! is_red; }
# Painted a moment after it is mapped (longer on a loaded machine).
wait_for 3 is_red
colour=$(screen_colour)
[[ "$colour" == "#FF0000" ]] || fail "the screen shows $colour, not red"
shot kma-colour-test
# Its three seconds are timed by the window's own test; here, that it ends.
wait_for 10 not_red
colour=$(screen_colour)
[[ "$colour" != "#FF0000" ]] || fail "the red screen is still up"
echo "red full screen for three seconds"

# Touch buttons: the second button's page, its hotkey menu, and the second
# known hotkey ("Copy") chosen with the keyboard.
# Each click once the one before is drawn: its page laid out.
drawn_after "$win" at 152 28
drawn_after "$win" at 53 118
at 631 103
wait_for 5 bash -c "xdotool search --onlyvisible --pid $pid --name '' | grep -vx $win | grep -q ." ||
    fail "no hotkey menu"
shot kma-touch-buttons
xdotool key Down Down Return
wait_for 5 grep -qx 'key:ctrl+c' /etc/kma/button_actions.cfg || fail "actions file: $(cat /etc/kma/button_actions.cfg)"
[[ "$(cat /etc/kma/button_actions.cfg)" == $'non:\nkey:ctrl+c\ncmd:/usr/bin/xterm' ]] ||
    fail "actions file: $(cat /etc/kma/button_actions.cfg)"
echo "the hotkey menu set the second button to ctrl+c"

# The window manager's close control ends the program with status 0.
close_window "$pid" "$win" || fail "kma still running after close"
status=0
wait "$pid" || status=$?
trap - EXIT
[[ "$status" == 0 ]] || fail "exit status $status"
echo "PASS: kma rotated, kept, reverted, set the backlight, showed red, closed with status 0"

#!/usr/bin/env bash
# kma stays whole on the panel whenever the panel turns: on an X server that
# really turns (Xephyr as display :0, the panel's 720x1280, nested in a
# private Xvfb) with Xfce's window manager, the real display setup script
# with its helper (the panel turned and touch mapped in one step), and kma
# driven through its
# accessibility names. Checked for kma's own turn (the window and its
# question), its revert, and turns kma did not make (the sensor's or one by
# hand): after each, the frames of kma's windows lie inside the screen.
#   kma_on_panel_test.sh KMA SETUP_SCRIPT TURN_PANEL [SCREENSHOT_DIR]
# Run inside scripts/sandbox --fake SAMPLE_DEVICE --a11y (no --x: it makes its own).
set -uo pipefail
bin=$1
setup_script=$2
turn_panel=$3
shots=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT
[[ -z "$shots" ]] || mkdir -p "$shots"

turning_x -screen 720x1280
xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 &
started+=($!)
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { echo "FAIL: no window manager" >&2; exit 1; }
output=$(xrandr --query | awk '$2 == "connected" { print $1; exit }')

# The display setup script and its helper where kma finds them (the
# sandbox's /usr is private).
mkdir -p /usr/libexec/qv-display-setup /etc/qv
install -m 755 "$setup_script" /usr/share/lightdm/qv-display-setup.sh
install -m 755 "$turn_panel" /usr/libexec/qv-display-setup/turn-panel
echo normal >/etc/qv/rotation

screen_size() { xdpyinfo | awk '/dimensions:/ { print $2; exit }'; }
# The frame of a window on the screen: x y width height.
frame_of() {
    local x y w h extents
    read -r x y w h < <(xwininfo -id "$1" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
    read -r left right top bottom <<<"${extents:-0 0 0 0}"
    echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}
inside() { # inside WINDOW: its frame lies wholly inside the screen
    local fx fy fw fh sw sh
    read -r fx fy fw fh < <(frame_of "$1")
    IFS=x read -r sw sh < <(screen_size)
    ((fx >= 0 && fy >= 0 && fx + fw <= sw && fy + fh <= sh))
}
# kma's windows the window manager has (not its tooltips), as numbers.
kma_windows() { wmctrl -lp 2>/dev/null | awk -v p="$kma" '$3 == p { print $1 }' | while read -r w; do echo $((w)); done; }
question() { # the question's window, while kma asks
    local w
    for w in $(kma_windows); do [[ "$w" != "$main" ]] && { echo "$w"; return 0; }; done
    return 1
}
shot() { [[ -z "$shots" ]] || import -window root "$shots/$1.png"; }
press() { # press NAME ROLE [WINDOW_ROLE]: a click where kma shows the control
    local at
    at=$(/usr/bin/python3 "$here/../lib/widget_at.py" "$1" "$2" screen 30 ${3:+"$3"}) || return 1
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
}
rotation_is() { [[ $(xrandr --query | awk -v o="$output" '$1 == o { print ($4 ~ /^(left|right|inverted)$/) ? $4 : "normal"; exit }') == "$1" ]]; }

"$bin" 2>"$work/kma.err" &
kma=$!
started+=("$kma")
wait_for 30 bash -c "xdotool search --onlyvisible --name '^Kelmora \\(V2\\.0\\.5\\)\$' >/dev/null" ||
    { echo "FAIL: kma not shown: $(cat "$work/kma.err")" >&2; exit 1; }
main=$(xdotool search --onlyvisible --name '^Kelmora \(V2\.0\.5\)$' | head -n 1)
wait_for 10 bash -c "xprop -id $main _NET_FRAME_EXTENTS | grep -q '='"
# Centred when first shown (the window itself; its frame adds the title).
read -r cx cy cw ch < <(xwininfo -id "$main" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
# GTK centres the size it asked for; the window manager's title and the
# size the notebook settles on move the centre by a few dozen pixels.
centre_x=$(((2 * cx + cw) / 2)) centre_y=$(((2 * cy + ch) / 2))
if ((centre_x > 320 && centre_x < 400 && centre_y > 600 && centre_y < 680)); then
    pass "first shown: centred on the panel ($centre_x,$centre_y)"
else
    fail "first shown: not centred on the panel ($centre_x,$centre_y)"
fi

# kma's own turn to landscape: the question shows whole on the panel, and
# so does the window it is centred on.
press Left "toggle button" || fail "no Left toggle"
wait_for 60 question >/dev/null || fail "kma did not ask"
asking=$(question)
wait_for 10 rotation_is left
wait_for 10 inside "$main"
check "kma's turn to left: the window whole on the panel" yes "$(inside "$main" && echo yes)"
wait_for 10 inside "$asking"
check "kma's turn to left: the question whole on the panel" yes "$(inside "$asking" && echo yes)"
shot kma-turned-left
press Keep "push button" alert || fail "no Keep"
not_asking() { ! question >/dev/null; }
wait_for 20 not_asking
check "kept: the panel left" yes "$(rotation_is left && echo yes)"

# Turns kma did not make (the sensor's, one by hand): the window follows.
for rotation in normal right inverted left; do
    xrandr --output "$output" --rotate "$rotation"
    wait_for 10 inside "$main"
    check "turned to $rotation by another program: the window whole on the panel" yes "$(inside "$main" && echo yes)"
done
shot kma-turned-left-by-hand

# kma's own turn, reverted: back in portrait, the window whole again.
press Normal "toggle button" || fail "no Normal toggle"
wait_for 60 question >/dev/null || fail "kma did not ask"
asking=$(question)
wait_for 10 inside "$asking"
check "kma's turn to normal: the question whole on the panel" yes "$(inside "$asking" && echo yes)"
press Revert "push button" alert || fail "no Revert"
wait_for 20 rotation_is left
wait_for 10 inside "$main"
check "reverted to left: the window whole on the panel" yes "$(inside "$main" && echo yes)"

kill "$kma" 2>/dev/null
echo "$passed passed, $failed failed"
((failed == 0))

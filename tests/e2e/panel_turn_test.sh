#!/usr/bin/env bash
# The display setup script with its real helper on an X server that really
# turns (Xephyr as display :0, nested in a private Xvfb, its screen wider
# than the panel's output): each rotation turns the panel and maps every
# touch screen and pen in the same grab of the server, --keep keeps what
# the panel shows, and the login screen's run applies the kept rotation.
# Touch devices are XInput 2 master devices, whose slave pointers carry
# their names.
#   panel_turn_test.sh SCRIPT TURN_PANEL INPUT_DEVICES TURN_WATCH
# Run inside scripts/sandbox --fake SAMPLE_DEVICE (no --x: it makes its own).
# shellcheck disable=SC2015
set -uo pipefail
script=$1
helper=$2
input_devices=$3
turn_watch=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check_lib.sh
. "$here/../lib/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT

turning_x -screen 720x1280 -screen 800x600 +xinerama
# The helper where the script finds it (the sandbox's /usr is private).
mkdir -p /usr/libexec/qv-display-setup /etc/qv
install -m 755 "$helper" /usr/libexec/qv-display-setup/turn-panel
output=$(xrandr --query | awk '$2 == "connected" { print $1; exit }')
panel_rotation() { xrandr --query | awk -v o="$output" '$1 == o { print ($4 ~ /^(left|right|inverted)$/) ? $4 : "normal"; exit }'; }

matrix() { # the matrix a device holds, as the server has it
    xinput list-props "$1" 2>/dev/null | awk -F':' '/Coordinate Transformation Matrix/ { gsub(/[ \t]/, "", $2); print $2 }'
}
identity=1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000
# xinput's own map-to-output, on a device no rule of ours maps, is the oracle.
oracle() { xinput map-to-output "Oracle Mouse XTEST pointer" "$output" && matrix "Oracle Mouse XTEST pointer"; }
unmap() { for d in "$@"; do xinput set-prop "$d XTEST pointer" "Coordinate Transformation Matrix" 1 0 0 0 1 0 0 0 1; done; }
coproc devices { "$input_devices" "Goodix Capacitive TouchScreen" "Wacom Pen" "Synaptics TouchPad" "Logitech Mouse" "Oracle Mouse"; }
started+=("$devices_PID")
read -r -t 10 ready <&"${devices[0]}"
check "touch devices made" ready "${ready:-}"
touch_devices=("Goodix Capacitive TouchScreen" "Wacom Pen")

# mapped WHAT: every touch device on the panel as it lies, nothing else mapped
mapped() {
    local want d
    want=$(oracle)
    for d in "${touch_devices[@]}"; do check "$1: $d mapped" "$want" "$(matrix "$d XTEST pointer")"; done
    check "$1: the touchpad not mapped" "$identity" "$(matrix 'Synaptics TouchPad XTEST pointer')"
    check "$1: the mouse not mapped" "$identity" "$(matrix 'Logitech Mouse XTEST pointer')"
}

# ---- nothing to turn: touch mapped all the same ------------------------------------
# The screen is wider than the panel only until the first turn fits it.
[[ "$(oracle)" != "$identity" ]] && pass "the panel's output is narrower than the screen" ||
    fail "the oracle's matrix is the identity: the row below proves nothing"
echo sideways >/etc/qv/rotation
"$script" 2>/dev/null
mapped "the login screen's run with nothing kept, on a screen wider than the panel"

# ---- a rotation: turned, mapped, kept --------------------------------------------
for name in left inverted right normal; do
    unmap "${touch_devices[@]}"
    echo previous >/etc/qv/rotation
    status=0
    "$script" "$name" 2>"$work/said" || status=$?
    check "$name: status and words" "0|" "$status|$(cat "$work/said")"
    check "$name: the panel" "$name" "$(panel_rotation)"
    check "$name: kept" "$name" "$(cat /etc/qv/rotation)"
    mapped "$name"
done

# ---- one step: at the first word of the turn, touch is mapped already -------------
# A watcher reads the touch screen's matrix as soon as the screen changes.
# The control: xrandr alone turns without mapping, and the watcher sees the
# old matrix, so it reads at the moment of the change.
watch_turn() { # watch_turn COMMAND...: the matrix the watcher saw
    : >"$work/watch"
    "$turn_watch" "Goodix Capacitive TouchScreen XTEST pointer" >"$work/watch" 2>&1 &
    local watcher=$!
    started+=("$watcher")
    wait_for 10 grep -q '^ready$' "$work/watch" || { echo "no watcher"; return; }
    "$@" >/dev/null 2>&1
    wait "$watcher"
    sed -n 2p "$work/watch"
}
unmap "${touch_devices[@]}"
check "control: xrandr's turn is seen before any mapping" "$identity" \
    "$(watch_turn xrandr --output "$output" --rotate left)"
xrandr --output "$output" --rotate normal
unmap "${touch_devices[@]}"
seen=$(watch_turn "$script" right)
check "the script's turn: the first word of it finds touch mapped" "$(oracle)" "$seen"

# ---- --keep: what the panel shows, nothing turned ---------------------------------
xrandr --output "$output" --rotate inverted
unmap "${touch_devices[@]}"
"$script" --keep 2>"$work/said"
check "--keep after a turn by another program: status, words, kept" "0||inverted" \
    "$?|$(cat "$work/said")|$(cat /etc/qv/rotation)"
check "--keep: the panel as it was" inverted "$(panel_rotation)"
check "--keep: nothing mapped" "$identity" "$(matrix 'Goodix Capacitive TouchScreen XTEST pointer')"
check "the helper's query" "$output inverted" "$(/usr/libexec/qv-display-setup/turn-panel --query)"

# ---- the login screen's run: the kept rotation, and touch mapped always ------------
# kept text | the panel after | what is said
while IFS='|' read -r text want said; do
    xrandr --output "$output" --rotate inverted
    unmap "${touch_devices[@]}"
    printf '%b' "$text" >/etc/qv/rotation
    status=0
    "$script" 2>"$work/said" || status=$?
    check "login screen, '$text': status and words" "0|$said" "$status|$(cat "$work/said")"
    check "login screen, '$text': the panel" "$want" "$(panel_rotation)"
    mapped "login screen, '$text'"
done <<'ROWS'
left\n|left|
270|right|
sideways\n|inverted|qv-display-setup.sh: /etc/qv/rotation names no rotation; the panel stays as it is
ROWS

echo "$passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# kma-autorotate as it runs in the session: on an X server that really turns
# its output (Xephyr as display :0, nested in a private Xvfb, its screen
# wider than the panel's output), with the real settings store on the
# session bus, a private system bus carrying a stand-in of the sensor
# service (python3-dbusmock's template for it, which answers like the real
# one and lets the test set the orientation at once, "undefined" included),
# the sandbox's sudo stand-in and, as the display setup script, a recorder
# that turns the output as the script does. Touch devices are made while it
# runs (XInput 2 master devices, whose slave pointers carry their names).
#   autorotate_test.sh KMA_AUTOROTATE INPUT_DEVICES
# Run inside scripts/sandbox --fake SAMPLE_DEVICE (no --x: it makes its own).
# shellcheck disable=SC2015
set -uo pipefail
bin=$1
input_devices=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/check_lib.sh
. "$here/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT

# ---- the X servers -------------------------------------------------------------
turning_x -screen 720x1280 -screen 800x600 +xinerama
output=$(xrandr --query | awk '$2 == "connected" { print $1; exit }')
panel_rotation() { xrandr --query | awk -v o="$output" '$1 == o { print ($4 ~ /^(left|right|inverted)$/) ? $4 : "normal"; exit }'; }

# The display setup script: kma-autorotate turns the panel itself and asks
# the script only to keep its rotation; the keep records the rotation the
# panel has then (the turns the program made, one by one). A name turns the
# output, as the real script does.
cat >/usr/share/lightdm/qv-display-setup.sh <<EOF
#!/bin/sh
if [ "\$1" = --keep ]; then
    xrandr --query | awk -v o="$output" '\$1 == o { print (\$4 ~ /^(left|right|inverted)\$/) ? \$4 : "normal"; exit }' >>$work/turns
    exit 0
fi
echo "\$1" >>$work/turns
xrandr --output $output --rotate "\$1" 2>/dev/null
EOF
chmod 755 /usr/share/lightdm/qv-display-setup.sh
turns() { xargs <"$work/turns" 2>/dev/null; }

# ---- the system bus and the sensor service ---------------------------------------
dbus-daemon --session --nofork --print-address=3 3>"$work/system-bus" >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -s "$work/system-bus" || { echo "FAIL: no system bus" >&2; exit 1; }
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus")
export DBUS_SYSTEM_BUS_ADDRESS
dbus-monitor --system "interface='net.hadess.SensorProxy'" >"$work/system-calls" 2>&1 &
started+=($!)
sensor_call() { # sensor_call METHOD ARGS...: a method of the stand-in
    gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m "$@"
}
start_sensor() { # start_sensor ORIENTATION
    /usr/bin/python3 -m dbusmock --system --template iio-sensors-proxy \
        -p "{\"has_accelerometer\": true, \"accelerometer_orientation\": \"$1\"}" >/dev/null 2>&1 &
    sensor=$!
    started+=("$sensor")
    wait_for 10 sensor_call org.freedesktop.DBus.Properties.Get net.hadess.SensorProxy HasAccelerometer >/dev/null 2>&1
}
stop_sensor() { kill "$sensor" 2>/dev/null; wait "$sensor" 2>/dev/null; }
orient() { sensor_call org.freedesktop.DBus.Mock.SetInternalProperty net.hadess.SensorProxy AccelerometerOrientation "<'$1'>" >/dev/null; }
claimed() { sensor_call org.freedesktop.DBus.Mock.GetInternalProperty AccelerometerOwners 2>/dev/null | grep -c "':"; }

setting() { xfconf-query -c kma -p "$1" 2>/dev/null; }
stored_rotation() { xfconf-query -c displays -p /Default/DSI-1/Rotation 2>/dev/null; }
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >>"$work/notifications" 2>&1 &
started+=($!)
released() { grep -ac 'member=ReleaseAccelerometer' "$work/system-calls"; }
notified() { grep -a -A 4 'member=Notify' "$work/notifications" | grep -a -o 'string "Rotation [a-z]*"' | sed 's/string //; s/"//g' | xargs; }

# ---- the program's own log ------------------------------------------------------------
# Started with its log on (G_MESSAGES_DEBUG, as --verbose): each event it
# heard and the actions it gave, in its tables' words. A check waits for the
# program's decision instead of a time, and a check that nothing happens
# reads the decision itself: nothing can follow it but through an action it
# names (a hold, a retry).
start_program() { # start_program [VAR=VALUE...]: in the background as $program, its standard error in $work/stderr
    env G_MESSAGES_DEBUG=kma-autorotate "$@" "$bin" 2>"$work/stderr" &
    program=$!
    started+=("$program")
}
said() { grep -av -- '-DEBUG: ' "$work/stderr"; }  # what it said besides its log
decisions() { grep -aEc -- "-DEBUG: [0-9:.]+: policy: ($1)" "$work/stderr"; }
decided() { (($(decisions "$1") >= ${2:-1})); }  # decided PATTERN [COUNT]
await() { # await PATTERN [COUNT]: until the program has decided so (COUNT times in all)
    wait_for 10 decided "$@" ||
        fail "no decision '$1'${2:+ ($2 in all)}; the last: $(grep -a 'policy: ' "$work/stderr" | tail -n 3 | sed 's/.*policy: //' | paste -sd '|')"
}
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
# Locked, the program hears no orientation (the claim is released), so no
# decision says that nothing turns: such a check waits three times as long
# as hearing an orientation took in this same run (measured by the quick
# wave below), a tenth of a second at least.
heard_us=100000
settle() { sleep "$(awk -v us="$heard_us" 'BEGIN { us *= 3; if (us < 100000) us = 100000; printf "%.3f", us / 1000000 }')"; }
last_decision() { grep -aE -- "-DEBUG: [0-9:.]+: policy: ($1)" "$work/stderr" | tail -n 1 | sed 's/.*policy: //'; }

# ---- no sensor service yet: waits quietly, touch is mapped all the same ----------
start_program
await 'settings 0 0 => .*status no accelerometer'
check "no sensor service: running, nothing said" "running|" "$(kill -0 $program 2>/dev/null && echo running)|$(said)"
check "no sensor service: --status" "no accelerometer" "$("$bin" --status)"
second=$("$bin" 2>&1)
check "a second one says so and ends with 0" "kma-autorotate: already running on this display|0" "$second|$?"

# ---- touch follows the panel -------------------------------------------------------
# The matrix a device holds, as the server has it.
matrix() {
    xinput list-props "$1" 2>/dev/null | awk -F':' '/Coordinate Transformation Matrix/ { gsub(/[ \t]/, "", $2); print $2 }'
}
# The matrix xinput's own map-to-output gives the oracle device now.
oracle() { xinput map-to-output "Oracle Pen XTEST pointer" "$output" && matrix "Oracle Pen XTEST pointer"; }
identity=1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000
coproc devices { "$input_devices" "Goodix Capacitive TouchScreen" "Synaptics TouchPad" "Logitech Mouse" "Oracle Pen"; }
started+=("$devices_PID")
read -r -t 10 ready <&"${devices[0]}"
check "devices made while it runs" ready "${ready:-}"
touch_follows() { [[ "$(matrix 'Goodix Capacitive TouchScreen XTEST pointer')" == "$(oracle)" ]]; }
wait_for 5 touch_follows
want=$(oracle)
[[ "$want" != "$identity" ]] && pass "the panel's output is narrower than the screen" || fail "the oracle's matrix is the identity"
check "a touch screen that appears is mapped to the panel" "$want" "$(matrix 'Goodix Capacitive TouchScreen XTEST pointer')"
check "a touchpad is never mapped" "$identity" "$(matrix 'Synaptics TouchPad XTEST pointer')"
check "a mouse is not mapped" "$identity" "$(matrix 'Logitech Mouse XTEST pointer')"

# ---- the sensor service appears: follows it ----------------------------------------
start_sensor left-up
# The turn and its keep done: nothing else was decided for it.
await 'kept ok =>'
check "service appearing: the current orientation at once" left "$(turns)"
check "service appearing: the accelerometer claimed" 1 "$(claimed)"
wait_for 5 bash -c "[[ \$(xfconf-query -c displays -p /Default/DSI-1/Rotation) == 90 ]]"
check "service appearing: the profile in the settings store" 90 "$(stored_rotation)"
check "--status" "following the accelerometer" "$("$bin" --status)"
wait_for 5 touch_follows
check "touch follows the turned panel" "$(oracle)" "$(matrix 'Goodix Capacitive TouchScreen XTEST pointer')"

# Each orientation, held: the script is called with its rotation, the
# profile stores its angle.
# orientation | the script's argument | the profile's angle
for row in "right-up|right|270" "bottom-up|inverted|180" "normal|normal|0" "left-up|left|90"; do
    IFS='|' read -r orientation name angle <<<"$row"
    : >"$work/turns"
    keeps_before=$(decisions 'kept ok =>')
    orient "$orientation"
    await 'kept ok =>' $((keeps_before + 1))
    wait_for 5 bash -c "[[ \$(xfconf-query -c displays -p /Default/DSI-1/Rotation) == $angle ]]"
    check "$orientation: the script" "$name" "$(turns)"
    check "$orientation: the profile" "$angle" "$(stored_rotation)"
    check "$orientation: the panel" "$name" "$(panel_rotation)"
done

: >"$work/turns"
flat_before=$(decisions 'orient flat')
orient undefined
await 'orient flat' $((flat_before + 1))
check "undefined (lying flat): nothing decided" "orient flat =>" "$(last_decision 'orient flat')"
check "undefined (lying flat): nothing" "" "$(turns)"
check "undefined: the panel as it was" left "$(panel_rotation)"

# A quick wave through two orientations turns once, to the last: the second
# comes as soon as the first is heard, within its half-second hold.
keeps_before=$(decisions 'kept ok =>')
holds_before=$(decisions 'hold => turn')
began=$(now_us)
orient right-up
await 'orient 270 => hold 500'
heard_us=$(($(now_us) - began))
orient bottom-up
await 'kept ok =>' $((keeps_before + 1))
check "a quick wave: one turn, to the last" "inverted|1" "$(turns)|$(($(decisions 'hold => turn') - holds_before))"

# An offset for a sensor mounted turned: applied at once, then to each turn.
: >"$work/turns"
keeps_before=$(decisions 'kept ok =>')
xfconf-query -c kma -p /autorotate/offset -n -t int -s 90
await 'kept ok =>' $((keeps_before + 1))
check "offset 90: bottom-up now turns right" right "$(turns)"
: >"$work/turns"
orient normal
wait_for 5 test -s "$work/turns"
check "offset 90: normal turns left" left "$(turns)"
xfconf-query -c kma -p /autorotate/offset -s 0
wait_for 5 bash -c "[[ \$(xfconf-query -c displays -p /Default/DSI-1/Rotation) == 0 ]]"

# ---- the lock ----------------------------------------------------------------------------
check "--lock prints the new state" locked "$("$bin" --lock)"
check "the lock is stored" true "$(setting /autorotate/locked)"
wait_for 5 bash -c "[[ \$(gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m org.freedesktop.DBus.Mock.GetInternalProperty AccelerometerOwners) == '(<@as []>,)' ]]"
check "locked: the accelerometer released" 0 "$(claimed)"
: >"$work/turns"
holds_before=$(decisions 'hold 500')
orient left-up
settle
check "locked: an orientation, nothing decided" 0 "$(($(decisions 'hold 500') - holds_before))"
check "locked: an orientation turns nothing" "" "$(turns)"
wait_for 5 bash -c "grep -aq 'Rotation locked' '$work/notifications'"
check "locked: a notification" "Rotation locked" "$(notified)"
check "--status when locked" locked "$("$bin" --status)"
check "--unlock prints the new state" "following the accelerometer" "$("$bin" --unlock)"
wait_for 5 test -s "$work/turns"
check "unlocked: the current orientation at once" left "$(turns)"
check "unlocked: the accelerometer claimed again" 1 "$(claimed)"
wait_for 5 bash -c "[[ \$(grep -ac 'Rotation unlocked' '$work/notifications') == 1 ]]"
check "unlocked: a notification" "Rotation locked Rotation unlocked" "$(notified)"
check "--toggle-lock" "locked|following the accelerometer" "$("$bin" --toggle-lock)|$("$bin" --toggle-lock)"
# The unlock is said once the claim is answered: its notification is awaited
# before the next rows count theirs.
wait_for 5 bash -c "[[ \$(grep -ac 'Rotation unlocked' '$work/notifications') == 2 ]]"

# ---- a turn by hand locks ------------------------------------------------------------------
: >"$work/notifications"
wait_for 5 bash -c "[[ \$(gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m org.freedesktop.DBus.Mock.GetInternalProperty AccelerometerOwners) != '(<@as []>,)' ]]"
xrandr --output "$output" --rotate inverted 2>/dev/null
wait_for 5 bash -c "[[ \$(xfconf-query -c kma -p /autorotate/locked) == true ]]"
check "a turn by hand: locked" true "$(setting /autorotate/locked)"
wait_for 5 grep -aq 'Rotation locked' "$work/notifications"
check "a turn by hand: the notification" "Rotation locked" "$(notified)"
: >"$work/turns"
holds_before=$(decisions 'hold 500')
orient right-up
settle
check "a turn by hand: the orientation, nothing decided" 0 "$(($(decisions 'hold 500') - holds_before))"
check "a turn by hand: the sensor no longer turns the panel" "|inverted" "$(turns)|$(panel_rotation)"
# Taken back (kma's Revert, or its question's ten seconds): an undone turn is
# no choice to keep, so the panel follows the device again.
: >"$work/notifications"
: >"$work/turns"
xrandr --output "$output" --rotate left 2>/dev/null
wait_for 5 bash -c "[[ \$(xfconf-query -c kma -p /autorotate/locked) == false ]]"
check "the turn by hand taken back: unlocked" false "$(setting /autorotate/locked)"
wait_for 5 test -s "$work/turns"
check "the turn by hand taken back: the panel follows the device again" "right" "$(turns)"
wait_for 5 grep -aq 'Rotation unlocked' "$work/notifications"
check "the turn by hand taken back: the notifications" "Rotation unlocked" "$(notified)"
wait_for 5 bash -c "[[ \$(xrandr --query | awk -v o=$output '\$1 == o { print \$4 }') == right ]]"
# Locked by a turn by hand, then by the user with --lock (the stored value
# does not change): the lock is the user's, and turning back does not lift it.
wait_for 5 bash -c "[[ \$(grep -ac 'Rotation unlocked' '$work/notifications') == 1 ]]"
: >"$work/notifications"
xrandr --output "$output" --rotate inverted 2>/dev/null
wait_for 5 grep -aq 'Rotation locked' "$work/notifications"
check "a turn by hand, then --lock" "true|locked" "$(setting /autorotate/locked)|$("$bin" --lock)"
: >"$work/turns"
xrandr --output "$output" --rotate right 2>/dev/null
# The program has seen the turn back once it has mapped touch for it.
wait_for 5 touch_follows
check "--lock after a turn by hand: turned back, still locked" "true|locked|" \
    "$(setting /autorotate/locked)|$("$bin" --status)|$(turns)"
check "--lock after a turn by hand: no unlock said" "Rotation locked" "$(notified)"

# Turns made by another program, one after another: within a second of
# each, the touch screen holds the matrix xinput gives for the panel then.
for rotation in left normal left left inverted normal right inverted right normal; do
    xrandr --output "$output" --rotate "$rotation" 2>/dev/null
    wait_for 1 touch_follows
    check "turned by xrandr to $rotation: touch mapped as xinput maps it" "$(oracle)" \
        "$(matrix 'Goodix Capacitive TouchScreen XTEST pointer')"
done
"$bin" --unlock >/dev/null

# ---- the service goes: waits; comes back: follows -----------------------------------------
stop_sensor
await 'vanished =>'
check "service gone: still running" running "$(kill -0 $program 2>/dev/null && echo running)"
check "service gone: --status" "no accelerometer" "$("$bin" --status)"
# Not following the sensor, a turn by hand has no lock to set: nothing is
# stored, nothing said.
: >"$work/notifications"
seen_before=$(decisions 'screen 90 =>')
xrandr --output "$output" --rotate left 2>/dev/null
await 'screen 90 =>' $((seen_before + 1))
check "not following, a turn by hand: nothing decided" "screen 90 =>" "$(last_decision 'screen 90 =>')"
check "not following, a turn by hand: not locked" false "$(setting /autorotate/locked)"
check "not following, a turn by hand: no notification" "" "$(notified)"
: >"$work/turns"
start_sensor normal
wait_for 10 test -s "$work/turns"
check "service back: follows at once" normal "$(turns)"

# ---- the end -----------------------------------------------------------------------------------
before=$(released)
kill -TERM "$program"
wait "$program"
check "SIGTERM: exit 0" 0 "$?"
released_since() { (($(released) > before)); }
wait_for 5 released_since
check "SIGTERM: the accelerometer released first" $((before + 1)) "$(released)"
check "nothing said on standard error" "" "$(said)"

# ---- nothing waits on the desktop --------------------------------------------------------
# Where the sudo rule does not match, sudo would ask for a password and wait:
# -n makes it refuse at once, which costs one line, and the program goes on.
mkdir -p "$work/prompting"
cat >"$work/prompting/sudo" <<'EOF'
#!/bin/sh
if [ "$1" = -n ]; then
    echo "sudo: a password is required" >&2
    exit 1
fi
printf '[sudo] password: ' >&2
exec sleep 60
EOF
chmod 755 "$work/prompting/sudo"
orient left-up
start_program PATH="$work/prompting:$PATH"
# The panel turns all the same: only keeping its rotation for the next
# start goes through sudo, and that is said once, when it first fails (the
# keep's retries say nothing more).
await 'kept failed => keep failed'
said_something() { [[ -n "$(said)" ]]; }
wait_for 5 said_something
check "a sudo that would ask: one line" \
    "kma-autorotate: the display setup script did not keep the rotation for the next start: sudo: a password is required" \
    "$(said)"
check "a sudo that would ask: the panel turned" left "$(panel_rotation)"
check "a sudo that would ask: still following" 1 "$(claimed)"
stops_promptly "a sudo that would ask" "$program"
# A script that has not answered yet (a slow device, a hung call): the
# program still follows the lock and stops at once.
cat >"$work/prompting/sudo" <<'EOF'
#!/bin/sh
exec sleep 60
EOF
orient normal
start_program PATH="$work/prompting:$PATH"
is_claimed() { [[ $(claimed) == 1 ]]; }
wait_for 10 is_claimed
# A turn made while the first keep still hangs.
orient right-up
await 'screen 270 ours =>'
"$bin" --lock >/dev/null
unclaimed() { [[ $(claimed) == 0 ]]; }
wait_for 5 unclaimed &&
    pass "a script still running: the lock is still followed" || fail "a script still running: the lock was not followed"
stops_promptly "a script still running" "$program"
"$bin" --unlock >/dev/null

# ---- turns that overlap --------------------------------------------------------------------
# A slow sudo (as on the emulated device, where it takes seconds): the panel
# turns at once all the same, and the rotation is kept later, as the panel
# has it when the script runs. The device turned left-up and back upright
# while the first keep runs: both turns made, ours, nothing locks, one more
# keep after the first, and what is kept is where the panel ends.
mkdir -p "$work/slow"
cat >"$work/slow/sudo" <<EOF
#!/bin/sh
echo "\$*" >>$work/sudo-calls
sleep 2
[ "\$1" = -n ] && shift
exec env "\$@"
EOF
chmod 755 "$work/slow/sudo"
orient normal
xrandr --output "$output" --rotate normal 2>/dev/null
: >"$work/notifications"
: >"$work/turns"
rm -f "$work/sudo-calls"
start_program PATH="$work/slow:$PATH"
wait_for 10 is_claimed
panel_is() { [[ $(panel_rotation) == "$1" ]]; }
profile_is() { [[ $(stored_rotation) == "$1" ]]; }
keeps() { grep -c -- --keep "$work/sudo-calls" 2>/dev/null; }
kept_is() { [[ $(tail -n 1 "$work/turns" 2>/dev/null) == "$1" ]]; }
orient left-up
wait_for 5 test -s "$work/sudo-calls"
check "a turn while the keep is slow: the panel turned at once" left "$(panel_rotation)"
orient normal
wait_for 5 profile_is 0
check "a second turn while the first keep runs: the panel upright" normal "$(panel_rotation)"
wait_for 15 bash -c "(( \$(grep -c -- --keep '$work/sudo-calls') == 2 && \$(wc -l <'$work/turns') == 2 ))"
check "a second turn while the first keep runs: two keeps, the last of the panel as it ends" "2|normal" \
    "$(keeps)|$(tail -n 1 "$work/turns")"
check "a second turn while the first keep runs: not locked" false "$(setting /autorotate/locked)"
check "a second turn while the first keep runs: nothing said" "|" "$(notified)|$(said)"
# A turn by hand (kma's) that lands while the keep of the sensor's turn
# still runs: the user's turn stays and locks, the keep keeps the user's
# rotation, never the sensor's; an unlock with the device still held left
# turns the panel to it.
: >"$work/turns"
rm -f "$work/sudo-calls"
orient left-up
wait_for 5 test -s "$work/sudo-calls"
xrandr --output "$output" --rotate inverted 2>/dev/null
wait_for 5 bash -c "[[ \$(xfconf-query -c kma -p /autorotate/locked) == true ]]"
check "a turn by hand in the tail of ours: locked, the panel the user's" "true|inverted" \
    "$(setting /autorotate/locked)|$(panel_rotation)"
wait_for 10 kept_is inverted
check "a turn by hand in the tail of ours: the user's rotation kept" inverted "$(turns)"
check "a turn by hand in the tail of ours: --unlock" "following the accelerometer" "$("$bin" --unlock)"
wait_for 5 panel_is left
check "a turn by hand in the tail of ours: unlocked, the panel turns to the device" left "$(panel_rotation)"
# The same, taken back to where the panel lay before the sensor's turn (kma
# reverting to what it read when its toggle was touched, before our turn
# landed): following the device again.
orient normal
wait_for 5 profile_is 0
wait_for 10 kept_is normal
orient left-up
wait_for 5 profile_is 90
xrandr --output "$output" --rotate inverted 2>/dev/null
wait_for 5 bash -c "[[ \$(xfconf-query -c kma -p /autorotate/locked) == true ]]"
xrandr --output "$output" --rotate normal 2>/dev/null
wait_for 5 bash -c "[[ \$(xfconf-query -c kma -p /autorotate/locked) == false ]]"
check "a turn by hand taken back to before ours: unlocked" false "$(setting /autorotate/locked)"
wait_for 5 panel_is left
check "a turn by hand taken back to before ours: the panel follows the device again" left "$(panel_rotation)"
stops_promptly "a slow sudo" "$program"

# sudo refusing once, then working (a rule installed meanwhile, a slow
# authentication service): the keep is said once and tried again; the panel
# turned at once.
cat >"$work/slow/sudo" <<EOF
#!/bin/sh
if [ ! -e $work/refused-once ]; then
    : >$work/refused-once
    echo "sudo: a password is required" >&2
    exit 1
fi
[ "\$1" = -n ] && shift
exec env "\$@"
EOF
rm -f "$work/refused-once"
orient normal
xrandr --output "$output" --rotate normal 2>/dev/null
: >"$work/turns"
xfconf-query -c kma -p /autorotate/locked -s false
start_program PATH="$work/slow:$PATH"
wait_for 10 is_claimed
orient left-up
wait_for 5 test -s "$work/turns"
check "a refused keep tried again: kept" "left|left" "$(turns)|$(panel_rotation)"
check "a refused keep tried again: said once" \
    "kma-autorotate: the display setup script did not keep the rotation for the next start: sudo: a password is required" \
    "$(said)"
check "a refused keep: not locked" false "$(setting /autorotate/locked)"
stops_promptly "a sudo that refused" "$program"
"$bin" --unlock >/dev/null

# ---- in the session's language -----------------------------------------------------------
# The notifications speak it; --status's words, for scripts, stay English.
if [[ -n "${LOCPATH:-}" ]]; then
    : >"$work/notifications"
    start_program LANG=de_DE.UTF-8 LC_ALL='' LANGUAGE=
    wait_for 10 is_claimed
    "$bin" --lock >/dev/null
    wait_for 5 grep -aq 'Drehung gesperrt' "$work/notifications"
    check "German: --status in English" "following the accelerometer" "$(LANG=de_DE.UTF-8 "$bin" --unlock)"
    wait_for 5 grep -aq 'Drehung entsperrt' "$work/notifications"
    check "German: the notifications" 'string "Drehung gesperrt" string "" string "Drehung entsperrt" string "folgt dem Beschleunigungssensor"' \
        "$(grep -a -A 5 'member=Notify' "$work/notifications" | grep -a -o 'string "[^"]*"' | grep -v 'kma-autorotate\|object-rotate' | xargs -d '\n')"
    kill -TERM "$program"
    wait "$program"
else
    echo "skip: German: no compiled locales (LOCPATH)"
fi

# ---- a sensor service that refuses the claim ----------------------------------------------
# As one that asks polkit does for a session it does not count as active, or
# wherever polkit is missing: said once, plainly, never a quiet "no
# accelerometer".
stop_sensor
start_sensor normal
refusal="Not Authorized: org.freedesktop.PolicyKit1 was not provided"
sensor_call org.freedesktop.DBus.Mock.AddMethod net.hadess.SensorProxy ClaimAccelerometer '' '' \
    "raise dbus.exceptions.DBusException('$refusal', name='org.freedesktop.DBus.Error.AccessDenied')" >/dev/null
: >"$work/notifications"
claims_before=$(grep -ac 'member=ClaimAccelerometer' "$work/system-calls")
start_program
wait_for 10 grep -aq 'Rotation does not follow the device' "$work/notifications"
wait_for 5 said_something
# Said once: the one refusal the program heard.
check "a refused claim: one line" "1|kma-autorotate: the sensor service refused the accelerometer: $refusal" \
    "$(decisions 'refused ')|$(said)"
check "a refused claim: a notification naming the cause" \
    "string \"Rotation does not follow the device\" string \"The sensor service refused the accelerometer: $refusal\"" \
    "$(grep -a -A 5 'member=Notify' "$work/notifications" | grep -a -o 'string "[^"]*"' | grep -v 'kma-autorotate\|object-rotate' | xargs -d '\n')"
check "a refused claim: --status" "accelerometer refused: $refusal" "$("$bin" --status)"
# Locked and unlocked again: the claim is asked again, and the unlock says
# what the service answered, never "following" while nothing is claimed.
: >"$work/notifications"
check "a refused claim: --lock" locked "$("$bin" --lock)"
check "a refused claim: --unlock says the refusal" "accelerometer refused: $refusal" "$("$bin" --unlock)"
wait_for 5 bash -c "[[ \$(grep -ac 'member=Notify' '$work/notifications') == 2 ]]"
check "a refused claim: the unlock's notification names the refusal" \
    "string \"Rotation locked\" string \"\" string \"Rotation unlocked\" string \"The sensor service refused the accelerometer: $refusal\"" \
    "$(grep -a -A 5 'member=Notify' "$work/notifications" | grep -a -o 'string "[^"]*"' | grep -v 'kma-autorotate\|object-rotate' | xargs -d '\n')"
check "a refused claim: asked again at unlock" $((claims_before + 2)) "$(grep -ac 'member=ClaimAccelerometer' "$work/system-calls")"
stop_sensor
wait_for 5 bash -c "[[ \$('$bin' --status) == 'no accelerometer' ]]"
check "a refused claim, then the service gone: --status" "no accelerometer" "$("$bin" --status)"
kill -TERM "$program"
wait "$program"
check "a refused claim: SIGTERM, exit 0" 0 "$?"
check "no instance running: --status" "not running" "$("$bin" --status)"
stop_sensor
start_sensor normal

# A claim still on its way (a sensor service slow to ask polkit) that is then
# refused: --status waits for the running program's own word, never guesses
# "following" from the accelerometer alone.
sensor_call org.freedesktop.DBus.Mock.AddMethod net.hadess.SensorProxy ClaimAccelerometer '' '' \
    "import time; time.sleep(2); raise dbus.exceptions.DBusException('$refusal', name='org.freedesktop.DBus.Error.AccessDenied')" >/dev/null
claims_before=$(grep -ac 'member=ClaimAccelerometer' "$work/system-calls")
start_program
wait_for 10 bash -c "(( \$(grep -ac 'member=ClaimAccelerometer' '$work/system-calls') > $claims_before ))"
check "a claim on its way, then refused: --status" "accelerometer refused: $refusal" "$("$bin" --status)"
kill -TERM "$program"
wait "$program"
stop_sensor
start_sensor normal

# The X server ends (the session's end): it ends too, with 0, releasing the
# accelerometer first.
start_program
wait_for 10 bash -c "[[ \$(gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m org.freedesktop.DBus.Mock.GetInternalProperty AccelerometerOwners) != '(<@as []>,)' ]]"
# Claimed, and the orientation read once the claim was answered. The X
# server ends in the middle of the program's step: another client holds the
# server grabbed, so the turn the program has decided on waits inside its
# first request, and the server goes then.
await 'read [0-9a-z]+ =>'
before=$(released)
coproc grabber { /usr/bin/python3 -c '
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XGrabServer(ctypes.c_void_p(d))
x.XSync(ctypes.c_void_p(d), 0)
print("grabbed", flush=True)
sys.stdin.read()'; }
started+=("$grabber_PID")
read -r -t 10 grabbed <&"${grabber[0]}"
check "the X server grabbed by another client" grabbed "${grabbed:-}"
orient left-up
await 'hold => turn 90'
kill "$xephyr"
wait_for 10 bash -c "! kill -0 $program 2>/dev/null"
wait "$program"
check "the X server gone: exit 0" 0 "$?"
wait_for 5 released_since
check "the X server gone: the accelerometer released first" $((before + 1)) "$(released)"

echo "$passed passed, $failed failed"
((failed == 0))

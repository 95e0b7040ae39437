# shellcheck shell=bash
# shellcheck disable=SC2154 # answer, started and the helpers: tests/device/device_test.sh's
# What a turn costs on the emulated device, sourced by tests/device/device_test.sh
# once the user has logged in (bench/device-turns boots the device for it):
# from the moment of the event to the panel's picture turned (QEMU's
# screendump, taken again and again outside until the mark of the screen's
# origin shows at the panel's corner that now shows it) and touch mapped
# (the touch screen's matrix as xinput reads it). Each turn is held against
# what it must do:
#   - the sensor: from the sensor service's signal of the new orientation
#     (its poll of the accelerometer, upstream of us, reported beside),
#     less the half second the orientation must hold, kma-autorotate
#     turning the panel; against the floor, a bare `xrandr --rotate` and
#     `xinput map-to-output` from the user's shell;
#   - kma: from a touch on its orientation toggle (the panel turns before
#     the profile is stored; the question is answered Keep after the
#     measure); against the command kma runs, `sudo DISPLAY=:0
#     XAUTHORITY=... /usr/share/lightdm/qv-display-setup.sh ROTATION`,
#     started from the user's shell;
#   - the display setup script, that command: against `sudo` with a bare
#     `xrandr` and `xinput` behind it (from root's shell: the user's sudo
#     rule allows the script alone).
# Each over the four rotations, twice; the medians and their ratios are
# printed as "bench: ..." lines. A path with a turn missing prints no
# ratio: the run fails, saying so.
rounds=${QV_BENCH_ROUNDS:-2}
hold_ms=500  # kma-autorotate's hold: the orientation must last that long
no_script_running() { ! pgrep -f '/usr/share/lightdm/qv-display-setup.sh' >/dev/null; }
order=(left inverted right normal)
declare -A corner=([normal]=tl [left]=bl [inverted]=br [right]=tr)
declare -A raw=([left]="256 0 0" [inverted]="0 256 0" [right]="-256 0 0" [normal]="0 -256 0")
declare -A toggle=([left]=Left [inverted]=Inverted [right]=Right [normal]=Normal)
declare -A orientation=([left]=left-up [inverted]=bottom-up [right]=right-up [normal]=normal)
setup_script=/usr/share/lightdm/qv-display-setup.sh
greeter_auth=/var/run/lightdm/root/:0
declare -A matrix=()
now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
touch_matrix() { in_session xinput list-props fts_ts 2>/dev/null | awk -F: '/Coordinate Transformation Matrix/ { gsub(/[ \t]/, "", $2); print $2 }'; }
# Every change of the touch screen's properties, stamped as it comes: one
# watcher for the whole run, so that finding when touch was mapped costs
# the device nothing while it turns.
in_session_background stdbuf -oL xinput watch-props fts_ts 2>/dev/null > >(stamped "$work/bench-props") &
started+=($!)
# Microseconds from START until touch was mapped as for ROTATION (the
# floor's own mapping, read back), or -1.
touch_mapped_after() { # touch_mapped_after START ROTATION
    local end=$(($(now) + 60000000)) at
    while (($(now) < end)); do
        at=$(awk -v start="$1" -v want="${matrix[$2]}" -F: '
            /Coordinate Transformation Matrix/ {
                split($1, t, " "); split(t[1], s, "."); us = s[1] * 1000000 + s[2]
                value = $2; gsub(/[ \t]/, "", value)
                if (us >= start && value == want) { printf "%d\n", us - start; exit } }' "$work/bench-props")
        [[ -n "$at" ]] && { echo "$at"; return; }
        sleep 0.5  # the stamped log read again
    done
    echo -1
}
# The sensor service's signals on the system bus, stamped as they come.
stdbuf -oL dbus-monitor --system \
    "type='signal',path='/net/hadess/SensorProxy',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
    2>/dev/null > >(stamped "$work/bench-sensor") &
started+=($!)
# The moment (microseconds) the service first said ORIENTATION after START,
# or nothing.
signalled_after() { # signalled_after START ORIENTATION
    local end=$(($(now) + 30000000)) at
    while (($(now) < end)); do
        at=$(awk -v start="$1" -v want="\"$2\"" '
            { split($1, t, "."); us = t[1] * 1000000 + t[2] }
            /string "AccelerometerOrientation"/ { named = 1; next }
            named && /variant/ { if (us >= start && $NF == want) { print us; exit } named = 0 }' "$work/bench-sensor")
        [[ -n "$at" ]] && { echo "$at"; return; }
        sleep 0.2  # the stamped log read again
    done
}
# The agent's watch, and the moment it answered.
watch_panel() { # watch_panel ROTATION SECONDS
    ask_panel "watch ${corner[$1]} $2" || return 1
    watched=$(now)
}
# One measure from START: "TOTAL PICTURE TOUCH" in milliseconds (the later
# of the panel's picture turned and touch mapped, less HOLD ms, then each of
# the two), or "" when either never came.
measured() { # measured START ROTATION HOLD_MS
    local touched picture
    touched=$(touch_mapped_after "$1" "$2")
    ask_panel waited || { echo ""; return; }
    # The agent times the picture from the watch's start; the event came
    # START - WATCHED later.
    picture=$(awk -v s="${answer#ok }" -v late="$(($1 - watched))" 'BEGIN { printf "%d", s * 1000000 - late }')
    ((touched >= 0)) || { echo ""; return; }
    echo "$((((touched > picture ? touched : picture) / 1000) - $3)) $((picture / 1000)) $((touched / 1000))"
}
# Milliseconds from START to the display setup script's last start (sudo
# says so in the journal as it runs it), or "?". For the sensor's turn that
# is the keep, after the turn.
script_began_after() { # script_began_after START
    journalctl -q --no-pager -t sudo -o short-unix 2>/dev/null | awk -v start="$1" '
        /COMMAND=\/usr\/share\/lightdm\/qv-display-setup.sh/ { split($1, s, "."); last = s[1] * 1000000 + substr(s[2] "000000", 1, 6) }
        END { if (last >= start) printf "%d\n", (last - start) / 1000; else print "?" }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
declare -A times=([floor]="" [sudo]="" [script]="" [sensor]="" [kma]="")
record() { # record PATH ROTATION "TOTAL PICTURE TOUCH"
    if [[ -n "$3" ]]; then
        read -r total picture touched <<<"$3"
        times[$1]+="$total "
        echo "bench: $1 to $2: $total ms (picture $picture ms, touch $touched ms)"
    else
        fail "bench: $1 to $2: the panel or touch never followed"
    fi
}

in_session_background /mnt/qv/share/corner_mark 48 >/dev/null 2>&1 &
started+=($!)
start_sensor
wait_for 30 status_is "following the accelerometer"
in_session kma-autorotate --lock >/dev/null

# The floors, and the touch matrix of each rotation.
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        watch_panel "$rotation" 60 || continue
        # Timed from inside the user's shell, as a command of the session
        # starts them.
        # shellcheck disable=SC2016
        start=$(in_session bash -c 'echo "${EPOCHREALTIME/./}"; xrandr --output DSI-1 --rotate "$1" &&
            xinput map-to-output fts_ts DSI-1' _ "$rotation")
        matrix[$rotation]=$(touch_matrix)
        record floor "$rotation" "$(measured "$start" "$rotation" 0)"
        sleep 3  # the device at rest between two measured turns (a benchmark's pause)
    done
done
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        watch_panel "$rotation" 60 || continue
        start=$(now)
        sudo env DISPLAY=:0 XAUTHORITY="$greeter_auth" sh -c \
            'xrandr --output DSI-1 --rotate "$1" && xinput map-to-output fts_ts DSI-1' _ "$rotation"
        record sudo "$rotation" "$(measured "$start" "$rotation" 0)"
        sleep 3  # at rest between two measured turns
    done
done
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        watch_panel "$rotation" 60 || continue
        # shellcheck disable=SC2016
        start=$(in_session bash -c 'echo "${EPOCHREALTIME/./}"; sudo DISPLAY=:0 XAUTHORITY="$2" "$3" "$1"' \
            _ "$rotation" "$greeter_auth" "$setup_script")
        record script "$rotation" "$(measured "$start" "$rotation" 0)"
        echo "bench: script to $rotation: sudo ran it $(script_began_after "$start") ms after the command"
        sleep 3  # at rest between two measured turns
    done
done

# The sensor.
in_session kma-autorotate --unlock >/dev/null
wait_for 60 no_script_running
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        watch_panel "$rotation" 120 || continue
        start=$(now)
        # shellcheck disable=SC2086
        tilt ${raw[$rotation]}
        signalled=$(signalled_after "$start" "${orientation[$rotation]}")
        if [[ -n "$signalled" ]]; then
            record sensor "$rotation" "$(measured "$signalled" "$rotation" "$hold_ms")"
            echo "bench: sensor to $rotation: the service said ${orientation[$rotation]} $(((signalled - start) / 1000)) ms" \
                "after the tilt (its poll); the keep began $(script_began_after "$start") ms after the tilt"
        else
            fail "bench: sensor to $rotation: the sensor service never said ${orientation[$rotation]}"
        fi
        wait_for 120 no_script_running
        sleep 3  # at rest between two measured turns
    done
done

# kma's toggle, with the lock on (kma's turn would be a turn by hand).
in_session kma-autorotate --lock >/dev/null
in_session gtk-launch kma >/dev/null 2>&1
wait_for 120 shown '^Kelmora \(V2\.0\.5\)$' || fail "bench: kma not shown"
sleep 2  # kma at rest after its start, before the first measured touch
rotation_now=$(x_rotation)
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        at=$(widget "${toggle[$rotation]}" "toggle button") || { fail "bench: no ${toggle[$rotation]} toggle"; continue; }
        watch_panel "$rotation" 120 || continue
        start=$(now)
        # shellcheck disable=SC2046,SC2086
        input touch $(panel_point "$rotation_now" $at)
        record kma "$rotation" "$(measured "$start" "$rotation" 0)"
        echo "bench: kma to $rotation: the script began $(script_began_after "$start") ms after the touch"
        touch_widget Keep "push button" "$rotation" 300 alert || fail "bench: no Keep"
        wait_for 240 turn_settled
        rotation_now=$(x_rotation)
        sleep 3  # at rest between two measured turns
    done
done
in_session wmctrl -c 'Kelmora (V2.0.5)'

# Every path measured in every round, or no figure.
complete=1
declare -A medians=()
for path in floor sudo script sensor kma; do
    count=$(wc -w <<<"${times[$path]}")
    if ((count != rounds * ${#order[@]})); then
        fail "bench: cannot measure: $path has $count of $((rounds * ${#order[@]})) turns"
        complete=0
        continue
    fi
    medians[$path]=$(tr ' ' '\n' <<<"${times[$path]}" | grep . | median)
done
if ((complete)); then
    echo "bench: medians: floor ${medians[floor]} ms, sudo and the floor ${medians[sudo]} ms," \
        "the setup script ${medians[script]} ms, sensor ${medians[sensor]} ms (less the ${hold_ms} ms hold)," \
        "kma ${medians[kma]} ms"
    awk -v f="${medians[floor]}" -v u="${medians[sudo]}" -v c="${medians[script]}" -v s="${medians[sensor]}" \
        -v k="${medians[kma]}" 'BEGIN {
        if (f <= 0 || u <= 0 || c <= 0) { print "bench: cannot measure: a floor of 0 ms"; exit 1 }
        printf "bench: ratio the sensor\47s turn / the floor: %.2f (goal: at most 1.0)\n", s / f
        printf "bench: ratio kma\47s turn / the command kma runs: %.2f (goal: at most 1.2)\n", k / c
        printf "bench: ratio the setup script / sudo and the floor: %.2f (goal: at most 1.3)\n", c / u
        printf "bench: ratio kma\47s turn / the floor: %.2f\n", k / f }' || fail "bench: a floor of 0 ms"
fi

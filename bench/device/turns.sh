# shellcheck shell=bash
# shellcheck disable=SC2154 # answer, started and the helpers: tests/device_test.sh's
# What a turn costs on the emulated device, sourced by tests/device_test.sh
# once the user has logged in (bench/device-turns boots the device for it):
# from the moment of the event to the panel's picture turned (QEMU's
# screendump, taken again and again outside until the mark of the screen's
# origin shows at the panel's corner that now shows it) and touch mapped
# (the touch screen's matrix as xinput reads it), for
#   - the floor: a bare `xrandr --rotate` and `xinput map-to-output`;
#   - the sensor: the device held otherwise (less the half second the
#     orientation must hold), kma-autorotate turning the panel;
#   - kma: a touch on its orientation toggle (the panel turns before the
#     profile is stored; the question is answered Keep after the measure).
# Each over the four rotations, twice; the medians and their ratios to the
# floor's are printed as "bench: ..." lines.
rounds=${QV_BENCH_ROUNDS:-2}
hold_ms=500  # kma-autorotate's hold: the orientation must last that long
no_script_running() { ! pgrep -f '/usr/share/lightdm/qv-display-setup.sh' >/dev/null; }
order=(left inverted right normal)
declare -A corner=([normal]=tl [left]=bl [inverted]=br [right]=tr)
declare -A raw=([left]="256 0 0" [inverted]="0 256 0" [right]="-256 0 0" [normal]="0 -256 0")
declare -A toggle=([left]=Left [inverted]=Inverted [right]=Right [normal]=Normal)
declare -A matrix=()
now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
touch_matrix() { in_session xinput list-props fts_ts 2>/dev/null | awk -F: '/Coordinate Transformation Matrix/ { gsub(/[ \t]/, "", $2); print $2 }'; }
# Microseconds from START until touch is mapped as for ROTATION (the
# floor's own mapping, read back).
touch_mapped_after() { # touch_mapped_after START ROTATION
    local end=$(($(now) + 60000000))
    until [[ "$(touch_matrix)" == "${matrix[$2]}" ]]; do
        (($(now) < end)) || { echo -1; return; }
    done
    echo $(($(now) - $1))
}
# One measure: the panel's picture and touch, from START; the later of the
# two in milliseconds, less HOLD ms; "" when either never came.
measured() { # measured START ROTATION HOLD_MS
    local touched picture
    touched=$(touch_mapped_after "$1" "$2")
    ask_panel waited || { echo ""; return; }
    picture=${answer#ok }
    picture=$(awk -v s="$picture" 'BEGIN { printf "%d", s * 1000000 }')
    ((touched >= 0)) || { echo ""; return; }
    echo $((((touched > picture ? touched : picture) / 1000) - $3))
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
declare -A times=([floor]="" [sensor]="" [kma]="")
record() { # record PATH ROTATION MS
    if [[ -n "$3" ]]; then
        times[$1]+="$3 "
        echo "bench: $1 to $2: $3 ms"
    else
        fail "bench: $1 to $2: the panel or touch never followed"
    fi
}

in_session_background /mnt/qv/share/corner_mark 48 >/dev/null 2>&1 &
started+=($!)
start_sensor
wait_for 30 status_is "following the accelerometer"
in_session kma-autorotate --lock >/dev/null

# The floor, and the touch matrix of each rotation.
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        ask_panel "watch ${corner[$rotation]} 60" || continue
        start=$(now)
        in_session xrandr --output DSI-1 --rotate "$rotation" && in_session xinput map-to-output fts_ts DSI-1
        matrix[$rotation]=$(touch_matrix)
        record floor "$rotation" "$(measured "$start" "$rotation" 0)"
        sleep 3
    done
done

# The sensor.
in_session kma-autorotate --unlock >/dev/null
wait_for 60 no_script_running
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        ask_panel "watch ${corner[$rotation]} 120" || continue
        start=$(now)
        # shellcheck disable=SC2086
        tilt ${raw[$rotation]}
        record sensor "$rotation" "$(measured "$start" "$rotation" "$hold_ms")"
        wait_for 120 no_script_running
        sleep 3
    done
done

# kma's toggle, with the lock on (kma's turn would be a turn by hand).
in_session kma-autorotate --lock >/dev/null
in_session gtk-launch kma >/dev/null 2>&1
wait_for 120 shown '^Kelmora \(V2\.0\.5\)$' || fail "bench: kma not shown"
sleep 2
rotation_now=$(x_rotation)
for ((round = 0; round < rounds; round++)); do
    for rotation in "${order[@]}"; do
        at=$(widget "${toggle[$rotation]}" "toggle button") || { fail "bench: no ${toggle[$rotation]} toggle"; continue; }
        ask_panel "watch ${corner[$rotation]} 120" || continue
        start=$(now)
        # shellcheck disable=SC2046,SC2086
        input touch $(panel_point "$rotation_now" $at)
        record kma "$rotation" "$(measured "$start" "$rotation" 0)"
        touch_widget Keep "push button" "$rotation" 300 alert || fail "bench: no Keep"
        wait_for 240 turn_settled
        rotation_now=$(x_rotation)
        sleep 3
    done
done
in_session wmctrl -c 'Kelmora (V2.0.5)'

floor=$(tr ' ' '\n' <<<"${times[floor]}" | grep . | median)
sensor=$(tr ' ' '\n' <<<"${times[sensor]}" | grep . | median)
kma=$(tr ' ' '\n' <<<"${times[kma]}" | grep . | median)
echo "bench: medians: floor $floor ms, sensor $sensor ms (less the ${hold_ms} ms hold), kma $kma ms"
if ((floor > 0)); then
    awk -v f="$floor" -v s="$sensor" -v k="$kma" 'BEGIN {
        printf "bench: ratio the sensor\47s turn / the floor: %.2f (goal: at most 1.3)\n", s / f
        printf "bench: ratio kma\47s turn / the floor: %.2f (goal: at most 2)\n", k / f }'
else
    fail "bench: no floor measured"
fi

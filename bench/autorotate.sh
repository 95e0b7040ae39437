#!/usr/bin/env bash
# kma-autorotate's turn against the library's rotation, in the same run:
# from an orientation change seen by the program (the sensor service's
# stand-in changes it; the half-second hold is taken off) to the profile's
# last property sent to the settings store, after the display setup script
# (the sandbox's stand-ins for sudo and the script), median of N; against
# rotate_screen for the same turns (a process per property). Also its
# resident memory while idle. Both turn a server that turns, as the panel
# does: Xephyr with the panel's screen, nested in a private Xvfb. A round
# whose turn or store never comes, or samples that do not pair one change
# to one store, measure nothing: the run says so and fails, printing no
# figure. Run inside scripts/sandbox --fake SAMPLE_DEVICE --hide
# /usr/local/bin/xfconf-query (the real xfconf-query for both; no --x: the
# script starts its own servers, Xephyr as display :0).
# The library turns through the real display setup script and its helper,
# installed where the device has them.
#   autorotate.sh KMA_AUTOROTATE ROTATE_SCREEN_TIMES SETUP_SCRIPT TURN_PANEL [N]
set -uo pipefail
bin=$1
baseline=$2
setup_script=$3
turn_panel=$4
rounds=${5:-20}
hold_ms=500
# shellcheck source=tests/lib/check_lib.sh
. "$(dirname "$0")/../tests/lib/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT
cannot() { echo "autorotate.sh: cannot measure: $*"; exit 1; }

mkdir -p /usr/libexec/qv-display-setup /etc/qv
install -m 755 "$setup_script" /usr/share/lightdm/qv-display-setup.sh
install -m 755 "$turn_panel" /usr/libexec/qv-display-setup/turn-panel

Xvfb :5 -nolock -noreset -nolisten tcp -screen 0 1600x1600x24 >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -S /tmp/.X11-unix/X5 || cannot "the outer Xvfb did not start"
DISPLAY=:5 Xephyr :0 -nolock -noreset -nolisten tcp -screen 720x1280 >/dev/null 2>&1 &
started+=($!)
export DISPLAY=:0
wait_for 20 bash -c 'xrandr --query 2>/dev/null | grep -q " connected"' || cannot "Xephyr did not start"

dbus-daemon --session --nofork --print-address=3 3>"$work/system-bus" >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -s "$work/system-bus" || cannot "the system bus did not start"
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus")
export DBUS_SYSTEM_BUS_ADDRESS
/usr/bin/python3 -m dbusmock --system --template iio-sensors-proxy \
    -p '{"has_accelerometer": true, "accelerometer_orientation": "normal"}' >/dev/null 2>&1 &
started+=($!)
sensor() { gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m "$@" >/dev/null 2>&1; }
wait_for 10 sensor org.freedesktop.DBus.Properties.Get net.hadess.SensorProxy HasAccelerometer ||
    cannot "the sensor service's stand-in did not start"
dbus-monitor --system "member='SetInternalProperty'" >"$work/changes" 2>&1 &
started+=($!)
dbus-monitor --session "interface='org.xfce.Xfconf',member='SetProperty'" >"$work/stores" 2>&1 &
started+=($!)
# Each monitor is listening once the bus has said its name to it.
wait_for 10 grep -q 'member=NameAcquired' "$work/changes" || cannot "the system bus's monitor did not start"
wait_for 10 grep -q 'member=NameAcquired' "$work/stores" || cannot "the session bus's monitor did not start"

"$bin" 2>/dev/null &
program=$!
started+=("$program")
wait_for 10 bash -c "gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy \
    -m org.freedesktop.DBus.Mock.GetInternalProperty AccelerometerOwners 2>/dev/null | grep -q ':'" ||
    cannot "kma-autorotate did not claim the accelerometer"
sleep 2  # a benchmark's pause: the program at rest before its memory is read
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$program/status")
last=$(grep -c 'Fallback/DSI-1/Position/Y' "$work/stores")
for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then orientation=left-up; else orientation=normal; fi
    sensor org.freedesktop.DBus.Mock.SetInternalProperty net.hadess.SensorProxy AccelerometerOrientation "<'$orientation'>"
    last=$((last + 1))
    wait_for 10 bash -c "(( \$(grep -c 'Fallback/DSI-1/Position/Y' '$work/stores') >= $last ))" ||
        cannot "round $((i + 1)): the panel turned $orientation was not stored within 10 s"
    sleep 0.2  # a benchmark's pause: the store's write let go before the next turn
done
# The time of each change and of each profile's last property.
changed=$(grep -a 'member=SetInternalProperty' "$work/changes" | sed 's/.*time=\([0-9.]*\).*/\1/')
stored=$(grep -a -B 3 'string "/Fallback/DSI-1/Position/Y"' "$work/stores" | grep -a 'member=SetProperty' |
    sed 's/.*time=\([0-9.]*\).*/\1/' | tail -n "$rounds")
# One change and one store a round, each store after its change and before
# the next change: anything else is no measurement.
(($(grep -c . <<<"$changed") == rounds && $(grep -c . <<<"$stored") == rounds)) ||
    cannot "$(grep -c . <<<"$changed") changes and $(grep -c . <<<"$stored") stores for $rounds rounds"
ours=$(paste <(echo "$changed") <(echo "$stored") | awk -v hold="$hold_ms" '
    NR > 1 && $2 <= prev_store { bad = 1 }
    NR > 1 && $1 < prev_store { bad = 1 }
    { d = ($2 - $1) * 1000 - hold; if ($2 <= $1 || d <= 0) bad = 1; printf "%.3f\n", d; prev_store = $2 }
    END { exit bad }' | sort -n) || cannot "a store came before its change or after the next"
theirs=$("$baseline" "$rounds" | sort -n) || cannot "the library's rotation"
(($(grep -c . <<<"$theirs") == rounds)) || cannot "the library's rotation gave $(grep -c . <<<"$theirs") of $rounds samples"
median() { awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median <<<"$ours")
m_theirs=$(median <<<"$theirs")
printf 'kma-autorotate: orientation seen -> panel turned and profile stored: median %.1f ms (of %d)\n' "$m_ours" "$rounds"
printf 'rotate_screen, the same turns:                                   median %.1f ms (of %d)\n' "$m_theirs" "$rounds"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "ratio kma-autorotate / rotate_screen: %.3f (target <= 0.35)\n", a / b }'
printf 'kma-autorotate idle resident memory: %d KiB\n' "$rss"

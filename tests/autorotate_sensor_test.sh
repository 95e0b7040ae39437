#!/usr/bin/env bash
# kma-autorotate with Debian's real sensor service: iio-sensor-proxy on a
# private system bus, reading a simulated accelerometer (an IIO device in a
# umockdev testbed, as the service's own tests simulate one), the real
# settings store on the session bus, an X server that really turns its
# output (Xephyr as display :0, nested in a private Xvfb), the sandbox's
# stand-in for sudo and, as the display setup script, a recorder of the
# rotation each keep finds the panel in. The
# service polls its sensor every 0.7 s, so each case takes a second or two;
# the quick cases ("undefined", a wave) are in autorotate_test.sh.
#   autorotate_sensor_test.sh KMA_AUTOROTATE
# Run inside scripts/sandbox --fake SAMPLE_DEVICE (no --x: it makes its own),
# as root.
# shellcheck disable=SC2015
set -uo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/check_lib.sh
. "$here/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT

# ---- the X servers: the panel turns ----------------------------------------------
turning_x -screen 720x1280
output=$(xrandr --query | awk '$2 == "connected" { print $1; exit }')
# kma-autorotate turns the panel itself and asks the script only to keep
# the rotation: each keep records the rotation the panel has then.
cat >/usr/share/lightdm/qv-display-setup.sh <<EOF
#!/bin/sh
[ "\$1" = --keep ] || exit 2
xrandr --query | awk -v o="$output" '\$1 == o { print (\$4 ~ /^(left|right|inverted)\$/) ? \$4 : "normal"; exit }' >>$work/turns
EOF
chmod 755 /usr/share/lightdm/qv-display-setup.sh

# Where the release keeps it: /usr/sbin up to Debian 12, /usr/libexec since.
for sensor_proxy in /usr/libexec/iio-sensor-proxy /usr/sbin/iio-sensor-proxy; do
    [[ -x "$sensor_proxy" ]] && break
done
# Since Debian 13 the service asks polkit before it lets a program claim the
# accelerometer, and allows active sessions only: a polkit authority on the
# private bus (python3-dbusmock's, told which actions this session may take)
# stands for the session being active or not. The bus lets it take the
# authority's name (the sandbox's /etc is its own).
polkit_action=""
if ldd "$sensor_proxy" | grep -q libpolkit; then
    polkit_action=$(grep -o 'action id="[^"]*"' /usr/share/polkit-1/actions/net.hadess.SensorProxy.policy |
        head -n 1 | sed 's/action id="//; s/"$//')
    mkdir -p /etc/dbus-1/system.d
    cat >/etc/dbus-1/system.d/qv-test-polkit.conf <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root"><allow own="org.freedesktop.PolicyKit1"/></policy>
  <policy context="default"><allow send_destination="org.freedesktop.PolicyKit1"/></policy>
</busconfig>
EOF
fi

# The system bus, private to the sandbox.
mkdir -p /run/dbus
mount -t tmpfs -o mode=755 tmpfs /run/dbus
dbus-daemon --system --nofork --nopidfile >/dev/null 2>&1 &
started+=($!)
wait_for 10 test -S /run/dbus/system_bus_socket || { echo "FAIL: no system bus" >&2; exit 1; }
unset DBUS_SYSTEM_BUS_ADDRESS

# The accelerometer: raw x, y, z from standard input, as the kernel shows them.
coproc accelerometer { /usr/bin/python3 "$here/simulated_accelerometer.py"; }
started+=("$accelerometer_PID")
read -r -t 10 testbed <&"${accelerometer[0]}"
[[ -d "${testbed:-}" ]] || { echo "FAIL: no simulated accelerometer" >&2; exit 1; }
tilt() { # tilt X Y Z
    echo "$*" >&"${accelerometer[1]}"
    read -r -t 5 _ <&"${accelerometer[0]}"
}
start_service() {
    UMOCKDEV_DIR=$testbed LD_PRELOAD=libumockdev-preload.so.0 G_MESSAGES_DEBUG=all \
        "$sensor_proxy" -v >>"$work/service.log" 2>&1 &
    service=$!
    started+=("$service")
}
orientation() {
    gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy \
        -m org.freedesktop.DBus.Properties.Get net.hadess.SensorProxy AccelerometerOrientation 2>/dev/null
}
claims() { grep -a -c "refcounting method 'ClaimAccelerometer'" "$work/service.log"; }
releases() { grep -a -c "refcounting method 'ReleaseAccelerometer'" "$work/service.log"; }
turns() { xargs <"$work/turns" 2>/dev/null; }
stored_rotation() { xfconf-query -c displays -p /Default/DSI-1/Rotation 2>/dev/null; }

if [[ -n "$polkit_action" ]]; then
    /usr/bin/python3 -m dbusmock --system --template polkitd >"$work/polkit.log" 2>&1 &
    polkit_mock=$!
    started+=("$polkit_mock")
    polkit() { gdbus call --system -d org.freedesktop.PolicyKit1 -o /org/freedesktop/PolicyKit1/Authority -m "$@"; }
    wait_for 10 polkit org.freedesktop.DBus.Mock.SetAllowed "['$polkit_action']" >/dev/null ||
        { echo "FAIL: no polkit authority: $(cat "$work/polkit.log")" >&2; exit 1; }
fi

start_service
wait_for 10 orientation >/dev/null || { echo "FAIL: the sensor service did not start" >&2; cat "$work/service.log" >&2; exit 1; }
: >"$work/turns"

# ---- lying normal at start, as the panel lies: nothing to turn ------------------------
"$bin" 2>"$work/stderr" &
program=$!
started+=("$program")
wait_for 10 bash -c "(( \$(grep -a -c \"refcounting method 'ClaimAccelerometer'\" '$work/service.log') >= 1 ))"
check "the accelerometer claimed at start" 1 "$(claims)"
if [[ "$(claims)" != 1 && -n "$polkit_action" ]]; then
    # What the authority stand-in was doing, for the record.
    echo "note: the polkit stand-in $(kill -0 "$polkit_mock" 2>/dev/null && echo runs || echo has ended); its log:" >&2
    cat "$work/polkit.log" >&2
    echo "note: the sensor service's log ends:" >&2
    tail -n 20 "$work/service.log" >&2
fi
sleep 1.5
check "normal at start, the panel normal: no turn" "" "$(turns)"
check "--status" "following the accelerometer" "$("$bin" --status)"

# ---- each orientation, as the real service reports it ------------------------------
# raw x y z | the service's orientation | the script's argument | the profile's angle
for row in "256 0 0|left-up|left|90" "0 256 0|bottom-up|inverted|180" "-256 0 0|right-up|right|270" \
    "0 -256 0|normal|normal|0"; do
    IFS='|' read -r raw said name angle <<<"$row"
    : >"$work/turns"
    # shellcheck disable=SC2086
    tilt $raw
    wait_for 5 bash -c "[[ \"\$(gdbus call --system -d net.hadess.SensorProxy -o /net/hadess/SensorProxy -m org.freedesktop.DBus.Properties.Get net.hadess.SensorProxy AccelerometerOrientation)\" == \"(<'$said'>,)\" ]]"
    check "$said: the service says so" "(<'$said'>,)" "$(orientation)"
    wait_for 5 test -s "$work/turns"
    wait_for 5 bash -c "[[ \$(xfconf-query -c displays -p /Default/DSI-1/Rotation) == $angle ]]"
    check "$said: the script turns the panel $name" "$name" "$(turns)"
    check "$said: the profile in the settings store" "$angle" "$(stored_rotation)"
done

# ---- the lock releases the accelerometer; unlocking follows again -------------------------
before=$(releases)
check "--lock" locked "$("$bin" --lock)"
wait_for 5 bash -c "(( \$(grep -a -c \"refcounting method 'ReleaseAccelerometer'\" '$work/service.log') > $before ))"
check "locked: the accelerometer released" $((before + 1)) "$(releases)"
: >"$work/turns"
tilt 256 0 0
sleep 2
check "locked: turning the device turns nothing" "" "$(turns)"
before=$(claims)
check "--unlock" "following the accelerometer" "$("$bin" --unlock)"
wait_for 5 test -s "$work/turns"
check "unlocked: claimed again" $((before + 1)) "$(claims)"
check "unlocked: the orientation now, at once" left "$(turns)"

# ---- the service goes away and comes back ------------------------------------------------------
kill "$service"
wait "$service" 2>/dev/null
# The service's going is seen once the program says so.
# shellcheck disable=SC2016  # expanded by the inner shell
wait_for 10 bash -c '[[ $("$0" --status) == "no accelerometer" ]]' "$bin"
check "service gone: still running" running "$(kill -0 "$program" 2>/dev/null && echo running)"
check "service gone: --status" "no accelerometer" "$("$bin" --status)"
: >"$work/turns"
tilt 0 256 0
start_service
wait_for 10 test -s "$work/turns"
check "service back: claimed and followed at once" inverted "$(turns)"

before=$(releases)
kill -TERM "$program"
wait "$program"
check "SIGTERM: exit 0" 0 "$?"
# Sent before it ended; the service says so once it has handled it.
wait_for 10 bash -c "(( \$(grep -a -c \"refcounting method 'ReleaseAccelerometer'\" '$work/service.log') > $before ))"
check "SIGTERM: the accelerometer released" $((before + 1)) "$(releases)"
check "nothing said on standard error" "" "$(cat "$work/stderr")"

# ---- a session polkit does not count as active ---------------------------------------------
if [[ -n "$polkit_action" ]]; then
    polkit org.freedesktop.DBus.Mock.SetAllowed "@as []" >/dev/null
    "$bin" 2>"$work/stderr" &
    program=$!
    started+=("$program")
    wait_for 10 test -s "$work/stderr"
    sleep 0.5
    said=$(cat "$work/stderr")
    [[ "$said" == "kma-autorotate: the sensor service refused the accelerometer: "* && "$said" != *$'\n'* ]] &&
        pass "an inactive session: the refusal said once ($said)" || fail "an inactive session: said '$said'"
    check "an inactive session: --status" "accelerometer refused: ${said#*accelerometer: }" "$("$bin" --status)"
    kill -TERM "$program"
    wait "$program"
    check "an inactive session: SIGTERM, exit 0" 0 "$?"
else
    echo "skip: this sensor service asks no polkit authority (before Debian 13)"
fi

echo "$passed passed, $failed failed"
((failed == 0))

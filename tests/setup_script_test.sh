#!/usr/bin/env bash
# The display setup script's argument table, run inside the sandbox with
# stand-ins for xrandr and xinput that log what they are asked to.
#   setup_script_test.sh SCRIPT
set -uo pipefail
script=$1
log=/var/log/qv/tools.log
mkdir -p /var/log/qv
failures=0

# check DESCRIPTION EXPECTED_STATUS EXPECTED_NAME ARG...
# EXPECTED_NAME: the rotation xrandr gets and the file records; "-" for none.
check() {
    local what=$1 want_status=$2 want_name=$3
    shift 3
    rm -f "$log"
    echo previous >/etc/qv/rotation
    local status=0
    "$script" "$@" 2>/tmp/setup-stderr || status=$?
    local want_log="" want_file=previous
    if [[ "$want_name" != - ]]; then
        want_log=$(printf 'xrandr --output DSI-1 --rotate %s\nxinput map-to-output Goodix Capacitive TouchScreen DSI-1' "$want_name")
        want_file=$want_name
    fi
    local got_log
    got_log=$(cat "$log" 2>/dev/null)
    if [[ "$status" != "$want_status" || "$got_log" != "$want_log" || "$(cat /etc/qv/rotation)" != "$want_file" ]]; then
        echo "FAIL: $what: status $status (want $want_status), log '$got_log', file '$(cat /etc/qv/rotation)'" >&2
        failures=$((failures + 1))
    elif [[ "$want_status" == 2 ]] && ! grep -q "usage: qv-display-setup.sh" /tmp/setup-stderr; then
        echo "FAIL: $what: no usage message" >&2
        failures=$((failures + 1))
    else
        echo "ok: $what"
    fi
}

mkdir -p /etc/qv
check "normal" 0 normal normal
check "LEFT in capitals" 0 left LEFT
check "leading white space" 0 inverted "  Inverted"
check "right" 0 right right
check "0" 0 normal 0
check "90" 0 left 90
check "+180" 0 inverted +180
check "leading zeros" 0 right 0270
check "-0" 0 normal -0
check "a number then white space" 0 left $'90 \n'
check "a word then white space" 2 - "left "
check "a word then a line break" 2 - $'left\n'
check "unknown word" 2 - sideways
check "45" 2 - 45
check "-90" 2 - -90
check "empty" 2 - ""
check "digits apart" 2 - "9 0"
check "number then letters" 2 - 90x
check "shell text" 2 - 'normal;reboot'
# shellcheck disable=SC2016  # the text itself is the case
check "command substitution" 2 - '$(id)'
check "no argument" 2 -
check "two arguments" 2 - left right

touch /var/log/qv/no-panel
check "no connected DSI output" 1 - left
rm -f /var/log/qv/no-panel

if ((failures > 0)); then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "PASS: every case"

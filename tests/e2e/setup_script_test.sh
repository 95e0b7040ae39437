#!/usr/bin/env bash
# The display setup script's argument table and its table without an
# argument (the rotation kept in the file, as LightDM runs it), run inside
# the sandbox with a stand-in for its helper turn-panel that logs what it is
# asked to (the helper itself turns a real X server in panel_turn_test.sh). The fixture's etc/ and var/ make /etc and /var private there.
#   setup_script_test.sh SCRIPT
set -uo pipefail
script=$1
log=/var/log/qv/tools.log
# What the script says, kept apart from any other run of this test.
said_file=$(mktemp)
trap 'rm -f "$said_file"' EXIT
mkdir -p /var/log/qv
failures=0

# check DESCRIPTION EXPECTED_STATUS EXPECTED_NAME ARG...
# EXPECTED_NAME: the rotation the helper turns to and the file records; "-"
# for none.
check() {
    local what=$1 want_status=$2 want_name=$3
    shift 3
    rm -f "$log"
    echo previous >/etc/qv/rotation
    local status=0
    "$script" "$@" 2>"$said_file" || status=$?
    local want_log="" want_file=previous
    if [[ "$want_name" != - ]]; then
        want_log="turn-panel $want_name"
        want_file=$want_name
    fi
    local got_log
    got_log=$(cat "$log" 2>/dev/null)
    if [[ "$status" != "$want_status" || "$got_log" != "$want_log" || "$(cat /etc/qv/rotation)" != "$want_file" ]]; then
        echo "FAIL: $what: status $status (want $want_status), log '$got_log', file '$(cat /etc/qv/rotation)'" >&2
        failures=$((failures + 1))
    elif [[ "$want_status" == 2 ]] && ! grep -q "usage: qv-display-setup.sh" "$said_file"; then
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
check "two arguments" 2 - left right

touch /var/log/qv/no-panel
check "no connected output" 1 - left
rm -f /var/log/qv/no-panel

touch /var/log/qv/turn-fails
rm -f "$log"
echo previous >/etc/qv/rotation
status=0
"$script" left 2>"$said_file" || status=$?
refused="$status|$(cat "$log")|$(cat /etc/qv/rotation)|$(cat "$said_file")"
if [[ "$refused" != "1|turn-panel left|previous|qv-display-setup.sh: could not turn DSI-1 to left: the X server refused the turn" ]]; then
    echo "FAIL: a refused turn: status, log, file, said: '$refused'" >&2
    failures=$((failures + 1))
else
    echo "ok: a refused turn fails, says why and keeps nothing"
fi
rm -f /var/log/qv/turn-fails

# ---- --keep: the panel's rotation now kept, nothing turned --------------------
# kept DESCRIPTION PANEL_NOW WANT_STATUS WANT_FILE WANT_MESSAGE
# PANEL_NOW: the rotation the stand-in's panel has ("" upright, "off" no
# picture); nothing is ever turned or mapped.
kept() {
    local what=$1 now=$2 want_status=$3 want_file=$4 want_message=$5 status=0
    rm -f "$log"
    echo previous >/etc/qv/rotation
    printf '%s' "$now" >/var/log/qv/rotation-now
    "$script" --keep 2>"$said_file" || status=$?
    if [[ "$status" != "$want_status" || -s "$log" || "$(cat /etc/qv/rotation)" != "$want_file" ||
        "$(cat "$said_file")" != "$want_message" ]]; then
        echo "FAIL: --keep, $what: status $status, log '$(cat "$log" 2>/dev/null)', file '$(cat /etc/qv/rotation)'," \
            "said '$(cat "$said_file")'" >&2
        failures=$((failures + 1))
    else
        echo "ok: --keep, $what"
    fi
}
kept "upright" "" 0 normal ""
kept "left" left 0 left ""
kept "inverted" inverted 0 inverted ""
kept "right" right 0 right ""
kept "the panel showing nothing" off 1 previous "qv-display-setup.sh: DSI-1 shows nothing; nothing kept"
touch /var/log/qv/no-panel
kept "no connected output" left 1 previous "qv-display-setup.sh: no connected output"
rm -f /var/log/qv/no-panel /var/log/qv/rotation-now
check "--keep with a name after it" 2 - --keep left

# ---- without an argument: the kept rotation, never a failure -----------------
# stored DESCRIPTION CONTENT WANT_NAME WANT_MESSAGE
# CONTENT: the file's bytes with backslash escapes, or "missing", "folder";
# WANT_NAME: the rotation applied or "-"; WANT_MESSAGE: the one line said
# on standard error, or "" for none. Touch is mapped in each case but "no
# connected output": with the turn, or on its own where nothing turns; the
# file is never rewritten.
stored() {
    local what=$1 content=$2 want_name=$3 want_message=$4
    rm -rf "$log" /etc/qv/rotation
    case $content in
        missing) ;;
        folder) mkdir /etc/qv/rotation ;;
        *) printf '%b' "$content" >/etc/qv/rotation ;;
    esac
    local before status=0 got_log want_log="turn-panel --map"
    before=$(od -c /etc/qv/rotation 2>/dev/null)
    "$script" 2>"$said_file" || status=$?
    [[ "$want_name" == - ]] || want_log="turn-panel $want_name"
    [[ ! -e /var/log/qv/turn-fails ]] || want_log=$'turn-panel '"$want_name"$'\nturn-panel --map'
    [[ ! -e /var/log/qv/no-panel ]] || want_log=""
    got_log=$(cat "$log" 2>/dev/null)
    local said
    said=$(cat "$said_file")
    if [[ "$status" != 0 || "$got_log" != "$want_log" || "$said" != "$want_message" ||
        "$(od -c /etc/qv/rotation 2>/dev/null)" != "$before" ]]; then
        echo "FAIL: no argument, $what: status $status, log '$got_log' (want '$want_log'), said '$said' (want '$want_message')" >&2
        failures=$((failures + 1))
    else
        echo "ok: no argument, $what"
    fi
}
unnamed="qv-display-setup.sh: /etc/qv/rotation names no rotation; the panel stays as it is"
# shellcheck disable=SC2016  # the texts themselves are the cases
{
    stored "left, as the script writes it" 'left\n' left ""
    stored "each name: normal" 'normal\n' normal ""
    stored "each name: inverted" 'inverted\n' inverted ""
    stored "each name: right" 'right\n' right ""
    stored "without a line end" 'Inverted' inverted ""
    stored "an angle" '270\n' right ""
    stored "leading white space" '  left\n' left ""
    stored "two line ends" 'left\n\n' - "$unnamed"
    stored "a CR before the line end" 'left\r\n' - "$unnamed"
    stored "a NUL byte inside a name" 'lef\0t\n' - "$unnamed"
    stored "a NUL byte after a name" 'left\0\n' - "$unnamed"
    stored "an unknown word" 'sideways\n' - "$unnamed"
    stored "shell text" '$(reboot)\n' - "$unnamed"
    stored "empty" '' - "$unnamed"
    stored "missing" missing - "qv-display-setup.sh: /etc/qv/rotation cannot be read; the panel stays as it is"
    stored "a folder in its place" folder - "qv-display-setup.sh: /etc/qv/rotation cannot be read; the panel stays as it is"
}
touch /var/log/qv/turn-fails
stored "a refused turn" 'left\n' left "qv-display-setup.sh: could not turn DSI-1 to left: the X server refused the turn"
rm -f /var/log/qv/turn-fails
touch /var/log/qv/no-panel
stored "no connected output" 'left\n' - "qv-display-setup.sh: no connected output; nothing turned"
rm -f /var/log/qv/no-panel
rm -rf /etc/qv/rotation

if ((failures > 0)); then
    echo "$failures case(s) failed" >&2
    exit 1
fi
echo "PASS: every case"

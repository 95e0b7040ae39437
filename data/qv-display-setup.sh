#!/bin/sh
# Turns the built-in panel of a Quorvel device and keeps the rotation for
# the next start.
#   qv-display-setup.sh ROTATION
#   qv-display-setup.sh            (as LightDM's display-setup-script)
# ROTATION names a rotation: normal, left, inverted or right in any case, or
# the angle 0, 90, 180 or 270 in decimal (a sign and leading zeros allowed,
# white space allowed before a name or a number and after a number).
# The panel turns (the first connected "DSI-" output, or where there is none
# the first connected output) and the touch screens and pens are mapped to
# it, both in one grab of the X server by the helper turn-panel, the code
# kma-autorotate turns with; the name goes to /etc/qv/rotation. Runs as
# root through sudo, with DISPLAY and XAUTHORITY naming the display.
#
# With --keep it turns nothing: it keeps the rotation the panel has now in
# /etc/qv/rotation (kma-autorotate turns the panel itself, and asks only
# this). What it keeps is read from the X server at that moment, so a keep
# that comes late never stores a rotation the panel has left since.
#
# Without an argument it applies the rotation kept in /etc/qv/rotation (its
# text read as the argument is, one final line end allowed) and maps touch,
# for LightDM before its greeter. LightDM stops the seat when this script
# fails, so in that mode every problem is one line on standard error (the
# display manager's log) and the status is 0.
#
# Touch screens and pens: every slave pointer that touches directly, and
# every slave pointer whose name says touch, pen or stylus in any case, but
# never one whose name says touchpad or trackpad (it moves relatively and
# must not be mapped). kma-autorotate follows the same rule.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
turn_panel=/usr/libexec/qv-display-setup/turn-panel

usage() {
    echo "usage: qv-display-setup.sh normal|left|inverted|right|0|90|180|270" >&2
    exit 2
}

[ "$#" -le 1 ] || usage

# The rotation name the argument stands for, or nothing.
rotation_name() {
    text=$1
    # Leading white space goes; a word must then end the text.
    text=${text#"${text%%[![:space:]]*}"}
    # (The dot keeps trailing line breaks, which must not match a word.)
    lower=$(printf '%s.' "$text" | tr '[:upper:]' '[:lower:]')
    case ${lower%.} in
        normal | left | inverted | right)
            echo "${lower%.}"
            return 0
            ;;
    esac
    # A number may be followed by white space only.
    number=${text%"${text##*[![:space:]]}"}
    case $number in
        "" | [+-] | *[!0-9+-]* | ?*[+-]*) return 0 ;;
    esac
    digits=${number#[+-]}
    digits=$(printf '%s' "$digits" | sed 's/^0*//')
    case $number in
        -*)
            # Only zero stays a rotation with a minus sign.
            if [ -z "$digits" ]; then echo normal; fi
            return 0
            ;;
    esac
    case $digits in
        "") echo normal ;;
        90) echo left ;;
        180) echo inverted ;;
        270) echo right ;;
    esac
}

# The panel and its rotation, "OUTPUT ROTATION" ("off" where it shows
# nothing); or nothing where no output is connected.
panel() {
    "$turn_panel" --query 2>/dev/null || true
}

# The helper's words without its name.
said() {
    printf '%s' "$1" | sed 's/^turn-panel: //' | tr -s '\n' ' ' | sed 's/ $//'
}

# ---- at the start of the display, for LightDM: never fails ---------------------
if [ "$#" -eq 0 ]; then
    output=$(panel)
    output=${output%% *}
    if [ -z "$output" ]; then
        echo "qv-display-setup.sh: no connected output; nothing turned" >&2
        exit 0
    fi
    # Read as given: one final line end is how this script writes it.
    if ! text=$(cat /etc/qv/rotation 2>/dev/null && echo .); then
        echo "qv-display-setup.sh: /etc/qv/rotation cannot be read; the panel stays as it is" >&2
    elif [ "$(tr -cd '\000' </etc/qv/rotation 2>/dev/null | wc -c)" -ne 0 ]; then
        # The shell drops NUL bytes from what it reads: "lef<NUL>t" would
        # read as "left". No rotation is written so.
        echo "qv-display-setup.sh: /etc/qv/rotation names no rotation; the panel stays as it is" >&2
    else
        text=${text%.}
        text=${text%"
"}
        name=$(rotation_name "$text")
        if [ -z "$name" ]; then
            echo "qv-display-setup.sh: /etc/qv/rotation names no rotation; the panel stays as it is" >&2
        elif error=$("$turn_panel" "$name" 2>&1 >/dev/null); then
            # Turned, with touch mapped.
            exit 0
        else
            echo "qv-display-setup.sh: could not turn $output to $name: $(said "$error")" >&2
        fi
    fi
    "$turn_panel" --map >/dev/null 2>&1 || true
    exit 0
fi

# Keeps a rotation name for the next start, written whole or not at all.
keep() {
    mkdir -p /etc/qv
    printf '%s\n' "$1" >/etc/qv/rotation.new
    mv /etc/qv/rotation.new /etc/qv/rotation
}

# ---- --keep: the panel's rotation now, kept; nothing turned --------------------
if [ "$1" = --keep ]; then
    found=$(panel)
    if [ -z "$found" ]; then
        echo "qv-display-setup.sh: no connected output" >&2
        exit 1
    fi
    output=${found%% *}
    name=${found#* }
    case $name in
        normal | left | inverted | right) ;;
        *)
            echo "qv-display-setup.sh: $output shows nothing; nothing kept" >&2
            exit 1
            ;;
    esac
    keep "$name"
    exit 0
fi

name=$(rotation_name "$1")
if [ -z "$name" ]; then
    echo "qv-display-setup.sh: \"$1\" names no rotation" >&2
    usage
fi

found=$(panel)
if [ -z "$found" ]; then
    echo "qv-display-setup.sh: no connected output" >&2
    exit 1
fi
output=${found%% *}
if ! error=$("$turn_panel" "$name" 2>&1 >/dev/null); then
    echo "qv-display-setup.sh: could not turn $output to $name: $(said "$error")" >&2
    exit 1
fi
keep "$name"

#!/bin/sh
# Turns the built-in panel of a Quorvel device and keeps the rotation for
# the next start.
#   qv-display-setup.sh ROTATION
# ROTATION names a rotation: normal, left, inverted or right in any case, or
# the angle 0, 90, 180 or 270 in decimal (a sign and leading zeros allowed,
# white space allowed before a name or a number and after a number).
# The first connected "DSI-" output turns; the touch screen's input is mapped
# to it; the name goes to /etc/qv/rotation. Runs as root through sudo, with
# DISPLAY and XAUTHORITY naming the display.
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

usage() {
    echo "usage: qv-display-setup.sh normal|left|inverted|right|0|90|180|270" >&2
    exit 2
}

[ "$#" -eq 1 ] || usage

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

name=$(rotation_name "$1")
if [ -z "$name" ]; then
    echo "qv-display-setup.sh: \"$1\" names no rotation" >&2
    usage
fi

output=$(xrandr --query | awk '$1 ~ /^DSI-/ && $2 == "connected" { print $1; exit }')
if [ -z "$output" ]; then
    echo "qv-display-setup.sh: no connected DSI output" >&2
    exit 1
fi
xrandr --output "$output" --rotate "$name"

# The touch screen follows the panel.
xinput list --name-only 2>/dev/null | grep -i 'touch' | while IFS= read -r device; do
    xinput map-to-output "$device" "$output" || true
done

mkdir -p /etc/qv
printf '%s\n' "$name" >/etc/qv/rotation.new
mv /etc/qv/rotation.new /etc/qv/rotation

#!/usr/bin/env bash
# A window program's command line as a person meets it: GTK's standard
# options the GTK way, none of its own. "--help" prints them and ends with
# 0 (no window), an unknown option is refused with GLib's words and status
# 1, and where no display can be opened one line says which.
#   command_line_test.sh PROGRAM NAME   (NAME as the program calls itself)
# shellcheck disable=SC2015
set -uo pipefail
program=$1
name=$2
# shellcheck source=tests/lib/check_lib.sh
. "$(dirname "$0")/../lib/check_lib.sh"
work=$(mktemp -d)
trap end_started EXIT
# GLib's and GTK's words in English, whatever the machine's language.
export LC_ALL=C.UTF-8 LANGUAGE=

# what | the command line's words (as for env) | the status | what standard
# output holds ("" nothing) | standard error, whole ("" nothing)
cases=(
    "--help|--help|0|--display=DISPLAY|"
    "-h|-h|0|--display=DISPLAY|"
    "--help-gtk|--help-gtk|0|--gtk-module=MODULES|"
    "an unknown option|--bogus|1||$name: Unknown option --bogus
Try \"$name --help\" for GTK's options."
    "no display|-u DISPLAY -u WAYLAND_DISPLAY|1||$name: cannot open display: DISPLAY is not set"
    "a display that is not there|--display=:987|1||$name: cannot open display :987"
)
for row in "${cases[@]}"; do
    IFS='|' read -r what words status out err <<<"$row"
    err=${row##*|}
    if [[ "$words" == -u* ]]; then
        # shellcheck disable=SC2086  # the env options, word by word
        env $words "$program" >"$work/out" 2>"$work/err"
    else
        timeout 20 "$program" "$words" >"$work/out" 2>"$work/err"
    fi
    check "$what: the exit status" "$status" "$?"
    if [[ -n "$out" ]]; then
        grep -qF -- "$out" "$work/out" && grep -q '^Usage:' "$work/out" &&
            pass "$what: the options printed" || fail "$what: the options not printed: $(head -c 400 "$work/out")"
    else
        check "$what: nothing on standard output" "" "$(cat "$work/out")"
    fi
    check "$what: standard error" "$err" "$(cat "$work/err")"
done

echo "$passed passed, $failed failed"
((failed == 0))

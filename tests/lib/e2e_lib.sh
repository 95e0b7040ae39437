# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced).

# close_window PID WINDOW: the window manager's close control, asked again
# while the program is still running (a busy machine can let the first
# request arrive before the window manager has taken the window on, or
# while the window manager still waits for its settings daemon to start);
# true once the program has ended, within about a minute.
close_window() {
    local pid=$1 win=$2
    for _ in $(seq 30); do
        wmctrl -i -c "$win" 2>/dev/null || true
        timeout 2 tail --pid="$pid" -f /dev/null && return 0
    done
    return 1
}

# tooltip_shown: a tooltip window is mapped on the display.
tooltip_shown() {
    local w
    for w in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1 }'); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP &&
            xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
    done
    return 1
}

# settled_shot FILE IMPORT_OPTION...: the picture once it has settled: no
# tooltip showing and two pictures in a row the same (a window is drawn a
# moment after it is mapped), taken again for up to ten seconds.
settled_shot() {
    local file=$1 last="" now
    shift
    for _ in $(seq 100); do
        if ! tooltip_shown; then
            now=$(import "$@" ppm:- 2>/dev/null | md5sum)
            if [[ -n "$last" && "$now" == "$last" ]]; then break; fi
            last=$now
        fi
        sleep 0.1
    done
    import "$@" "$file"
}

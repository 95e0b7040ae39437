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

# picture_sum IMPORT_OPTION...: a digest of what the picture shows now.
picture_sum() { import "$@" ppm:- 2>/dev/null | md5sum; }

# settled IMPORT_OPTION...: true once the picture has settled: two pictures
# in a row the same (a window is drawn a moment after it is mapped); asked
# again, a tenth of a second apart, for up to ten seconds.
settled() {
    local last="" now
    for _ in $(seq 100); do
        now=$(picture_sum "$@")
        [[ -n "$last" && "$now" == "$last" ]] && return 0
        last=$now
        sleep 0.1  # the next look of this wait for two pictures alike
    done
    return 1
}

# settled_shot FILE IMPORT_OPTION...: the picture once no tooltip shows (the
# caller moved the pointer away) and it has settled.
settled_shot() {
    local file=$1
    shift
    for _ in $(seq 100); do
        tooltip_shown || break
        sleep 0.1  # the next look of this wait for the tooltip gone
    done
    settled "$@"
    import "$@" "$file"
}

# drawn_after WINDOW COMMAND...: runs COMMAND (a click), then waits until the
# window shows something else and has settled: the click's result drawn.
drawn_after() {
    local win=$1 before
    shift
    before=$(picture_sum -window "$win")
    "$@"
    for _ in $(seq 100); do
        [[ "$(picture_sum -window "$win")" != "$before" ]] && break
        sleep 0.1  # the next look of this wait for the window drawn anew
    done
    settled -window "$win"
}

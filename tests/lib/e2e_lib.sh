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

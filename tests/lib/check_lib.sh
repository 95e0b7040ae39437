# shellcheck shell=bash
# Shared by the test scripts that count their checks (sourced): pass, fail,
# check, wait_for, ended and stops_promptly, with the counts in $passed and $failed; end_started,
# which ends the processes a script put in $started (by their ids) and
# removes its scratch folder $work; turning_x, an X server that turns.
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() { # check WHAT EXPECTED ACTUAL
    if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: expected $(printf %q "$2"), got $(printf %q "$3")"; fi
}
wait_for() { # wait_for SECONDS COMMAND...: true once COMMAND succeeds within SECONDS
    # By the clock, not by tries: under emulation one try can take a second.
    local end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
    shift
    while true; do
        "$@" && return 0
        ((${EPOCHREALTIME//[!0-9]/} < end)) || return 1
        sleep 0.05  # asked again, a twentieth of a second on: the wait is for the command
    done
}

ended() { # ended PID: the child has ended (gone, or a zombie not yet waited for)
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null)
    [[ -z "$state" || "$state" == Z* ]]
}

stops_promptly() { # stops_promptly WHAT PID: SIGTERM ends it with 0 within a second
    local start status elapsed
    start=$(date +%s%N)
    kill -TERM "$2"
    wait "$2"
    status=$?
    elapsed=$((($(date +%s%N) - start) / 1000000))
    check "$1: SIGTERM, exit 0" 0 "$status"
    if ((elapsed < 1000)); then pass "$1: ended within a second ($elapsed ms)"; else fail "$1: SIGTERM took $elapsed ms"; fi
}

# An X server that really turns its output, as display :0: Xephyr with the
# given screens, nested in a private Xvfb :5 (the tests' only way to a
# server with XRandR rotation). DISPLAY is set; its log in $work/xephyr.log.
turning_x() { # turning_x XEPHYR_SCREEN_OPTION...
    Xvfb :5 -nolock -nolisten tcp -noreset -screen 0 1600x1600x24 >/dev/null 2>&1 &
    started+=($!)
    wait_for 10 env DISPLAY=:5 xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no Xvfb" >&2; exit 1; }
    DISPLAY=:5 Xephyr :0 -nolock -nolisten tcp -noreset "$@" >"$work/xephyr.log" 2>&1 &
    xephyr=$!
    started+=("$xephyr")
    export DISPLAY=:0
    wait_for 10 xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no Xephyr" >&2; cat "$work/xephyr.log" >&2; exit 1; }
}

started=()
end_started() { # as the EXIT trap
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -z "${work:-}" ]] || rm -rf "$work"
}

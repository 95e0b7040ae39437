# shellcheck shell=bash
# Shared by the test scripts that count their checks (sourced): pass, fail,
# check and wait_for, with the counts in $passed and $failed; end_started,
# which ends the processes a script put in $started (by their ids) and
# removes its scratch folder $work.
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() { # check WHAT EXPECTED ACTUAL
    if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: expected $(printf %q "$2"), got $(printf %q "$3")"; fi
}
wait_for() { # wait_for SECONDS COMMAND...: true once COMMAND succeeds within SECONDS
    local limit=$1
    shift
    for ((i = 0; i < limit * 20; i++)); do "$@" && return 0; sleep 0.05; done
    return 1
}

started=()
end_started() { # as the EXIT trap
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -z "${work:-}" ]] || rm -rf "$work"
}

# shellcheck shell=bash
# Shared by the test scripts that count their checks (sourced): pass, fail,
# check and wait_for, with the counts in $passed and $failed.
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

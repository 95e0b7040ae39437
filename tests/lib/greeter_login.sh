# shellcheck shell=bash
# shellcheck disable=SC2015,SC2034,SC2154  # the caller sets lightdm_log and reads login_said
# Logging in on LightDM's greeter by keyboard, the name and then the
# password each typed once the greeter asks for it (on a slow device the
# password's question comes a minute after the name is typed). Sourced by
# the device test and the login screen test, after check_lib.sh; the caller
# sets lightdm_log (LightDM's own log) and gives the hands:
# greeter_type TEXT and greeter_enter.
greeter_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The greeter's conversation, as LightDM's own log tells it: each question
# PAM asks the greeter is "Prompt greeter", the greeter's login for a name
# "Greeter start authentication for NAME", the answer "Authentication
# complete with return value N: WORDS". Lines are counted from a mark, so
# only what came after it counts.
log_mark() { grep -a -c '' "$lightdm_log" 2>/dev/null || echo 0; }
log_since() { tail -n +$(($1 + 1)) "$lightdm_log" 2>/dev/null; }
# The greeter has taken in LightDM's last question: nothing of it waits in
# its pipe any more, so its prompt has the keyboard's focus and what is
# typed now goes there (typed before, it went to the name's entry). What
# waits is left in $pending.
greeter_read_all() {
    pending=$(/usr/bin/python3 "$greeter_here/greeter_pending.py")
    [[ "$pending" == 0 ]]
}
asked_since() { # asked_since MARK [NAME]: a question came after MARK (after the login for NAME began, where given)
    local lines
    lines=$(log_since "$1")
    [[ -z "${2:-}" ]] || lines=$(sed -n "/Greeter start authentication for $2/,\$p" <<<"$lines")
    grep -q 'Prompt greeter' <<<"$lines"
}
answered_since() { log_since "$1" | grep -a -q 'Authentication complete with return value'; }

# greeter_log_in NAME PASSWORD [SECONDS]: true once LightDM has accepted the
# login; otherwise $login_said says why, with LightDM's words (a refused
# login as such). SECONDS bounds each wait for the greeter (300).
greeter_log_in() {
    local name=$1 password=$2 limit=${3:-300} mark answer
    pending=""
    mark=$(log_mark)
    if ! wait_for "$limit" asked_since 0 || ! wait_for 60 greeter_read_all; then
        login_said="the greeter never asked for a name (unread in its pipe: ${pending:-}): $(log_since 0 | tail -n 5)"
        return 1
    fi
    greeter_type "$name" && greeter_enter || { login_said="typing the name failed"; return 1; }
    if ! wait_for "$limit" asked_since "$mark" "$name" || ! wait_for 60 greeter_read_all; then
        login_said="the greeter never asked for $name's password (unread in its pipe: ${pending:-}): $(log_since "$mark" | tail -n 5)"
        return 1
    fi
    mark=$(log_mark)
    greeter_type "$password" && greeter_enter || { login_said="typing the password failed"; return 1; }
    if ! wait_for "$limit" answered_since "$mark"; then
        login_said="the password typed, LightDM never answered: $(log_since "$mark" | tail -n 5)"
        return 1
    fi
    answer=$(log_since "$mark" | grep -a -m 1 'Authentication complete with return value' | sed 's/.*Authentication complete/Authentication complete/')
    if [[ "$answer" != *"return value 0:"* ]]; then
        login_said="the login was refused: $answer"
        return 1
    fi
}

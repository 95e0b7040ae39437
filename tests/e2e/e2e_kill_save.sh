#!/usr/bin/env bash
# The real kma binary killed (SIGKILL) at random moments while it saves
# keystroke after keystroke, as a power cut or a crash would stop it: after
# every round the actions file holds exactly three complete lines, the first
# one the command typed so far. Run inside scripts/sandbox with a window
# manager and the accessibility bus (--wm --a11y): the tab and the entry are
# found by their accessible names, once, so neither a theme nor a language
# moves the clicks off them.
#   e2e_kill_save.sh KMA_BINARY [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/e2e_lib.sh
. "$here/../lib/e2e_lib.sh"
bin=$1
rounds=${2:-30}
actions=/etc/kma/button_actions.cfg
# Plain keys only: no modifier is ever held, so a typist stopped midway
# leaves none pressed.
text=abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz

fail() { echo "FAIL: $*" >&2; exit 1; }

typed_rounds=0
stray=0
for ((round = 1; round <= rounds; round++)); do
    printf 'cmd:\nnon:\nkey:x\n' >"$actions"
    "$bin" 2>/dev/null &
    pid=$!
    win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kelmora \(V2\.0\.5\)$' | head -n 1)
    [[ -n "$win" ]] || fail "round $round: no Kelmora window"
    # The "Touch Buttons" tab, then the first button's command entry: found
    # in the first round, the same place in every window after it.
    if [[ -z "${tab_at:-}" ]]; then
        tab_at=$("$here/../lib/widget_at.py" "Touch Buttons" "page tab") || fail "no Touch Buttons tab"
    fi
    # Clicked once the window is drawn, and the entry looked for once the
    # page it is on is drawn.
    settled -window "$win"
    # shellcheck disable=SC2086
    drawn_after "$win" xdotool mousemove --window "$win" $tab_at click 1
    if [[ -z "${entry_at:-}" ]]; then
        entry_at=$("$here/../lib/widget_at.py" "Run a command" text) || fail "no command entry"
        echo "found: the tab at $tab_at, the first button's command entry at $entry_at (window coordinates)"
    fi
    # shellcheck disable=SC2086
    xdotool mousemove --window "$win" $entry_at click 1
    xdotool type --delay 3 "$text" &
    typer=$!
    # The kill's moment, chosen at random on purpose (no wait): somewhere
    # in the typing and the saves it starts.
    sleep "0.$((RANDOM % 40 + 2))"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    kill "$typer" 2>/dev/null || true
    wait "$typer" 2>/dev/null || true
    # The typist may have been stopped between a key's press and release.
    # shellcheck disable=SC2046
    xdotool keyup $(echo "$text" | grep -o . | sort -u)

    content=$(cat "$actions"; echo .)
    content=${content%.}
    [[ "$content" == *$'\n' ]] || fail "round $round: the last line is cut: $(printf %q "$content")"
    mapfile -t lines <"$actions"
    [[ ${#lines[@]} == 3 ]] || fail "round $round: ${#lines[@]} lines: $(printf %q "$content")"
    first=${lines[0]}
    [[ "$first" == cmd:* && "$text" == "${first#cmd:}"* ]] || fail "round $round: first line $(printf %q "$first")"
    [[ "${lines[1]}" == non: && "${lines[2]}" == key:x ]] || fail "round $round: $(printf %q "$content")"
    [[ "$first" == cmd: ]] || typed_rounds=$((typed_rounds + 1))
    # A kill between making the new file and renaming it leaves that file
    # behind; it is never read.
    for f in /etc/kma/.button_actions.cfg.*; do
        [[ -e "$f" ]] && { stray=$((stray + 1)); rm -f "$f"; }
    done
done
((typed_rounds >= rounds / 2)) || fail "only $typed_rounds of $rounds rounds were killed while typing"
echo "PASS: $rounds rounds killed while saving ($typed_rounds after some typing; $stray new files left unrenamed): always three complete lines"

#!/usr/bin/env bash
# kma-buttons through a real X server (the sandbox's Xvfb): the touch-button
# keys pressed with XTest as the device's keys arrive, a small window that
# has the focus recording the key events it receives with their modifiers,
# and the actions file of the simulated device.
#   buttons_test.sh KMA_BUTTONS KEY_RECORDER [NO_DETECTABLE_REPEAT_LIBRARY]
# shellcheck disable=SC2015,SC2016,SC2009
set -uo pipefail
bin=$1
recorder=$2
no_detectable_repeat=${3:-}
actions=/etc/kma/button_actions.cfg
work=$(mktemp -d)
chmod 755 "$work"
# shellcheck source=tests/check_lib.sh
. "$(dirname "$0")/check_lib.sh"

# 1 when the X server has the key down, else 0.
xdotool_held() {
    local code
    code=$(xmodmap -pke | awk -v k="$1" '$4 == k { print $2; exit }')
    xinput query-state "Virtual core XTEST keyboard" | grep -cx "[[:space:]]*key\[$code\]=down"
}

# The recording window, focused; its events go to $work/events.
# Appending, so that emptying the file between cases starts it afresh.
"$recorder" >>"$work/events" &
recorder_pid=$!
wait_for 10 grep -qx ready "$work/events" || { echo "FAIL: the recorder got no focus" >&2; exit 1; }
events() { grep -v '^ready$' "$work/events"; }
clear_events() { : >"$work/events"; }

# start_performer [ARGS...]: kma-buttons in the background, its messages in
# $work/stderr, running once its grabs are in place.
start_performer() {
    : >"$work/stderr"
    "$bin" "$@" 2>>"$work/stderr" &
    performer=$!
    sleep 0.4
}
stop_performer() {
    kill -TERM "$performer" 2>/dev/null
    wait "$performer"
    performer_status=$?
}
press() { xdotool key "$1"; sleep 0.3; }
said() { cat "$work/stderr"; }

# ---- hotkeys: the focused window receives exactly the chord --------------------
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"
start_performer
ctrl_c=$'press Control_L\npress c [Control]\nrelease c [Control]\nrelease Control_L [Control]'
chord_cases=(
    # stored hotkey | events the focused window receives, with their modifiers
    "Return|press Return,release Return"
    "ctrl+c|press Control_L,press c [Control],release c [Control],release Control_L [Control]"
    "ctrl+alt+t|press Control_L,press Alt_L [Control],press t [Control+Mod1],release t [Control+Mod1],release Alt_L [Control+Mod1],release Control_L [Control]"
    "shift+Tab|press Shift_L,press Tab [Shift],release Tab [Shift],release Shift_L [Shift]"
    "super|press Super_L,release Super_L [Mod4]"
    "XF86AudioMute|press XF86AudioMute,release XF86AudioMute"
    "XF86Launch0|press XF86Launch0,release XF86Launch0"
    " Ctrl + s |press Control_L,press s [Control],release s [Control],release Control_L [Control]"
    # A line edited on another system: its carriage return is no key.
    $'ctrl+c\r|press Control_L,press c [Control],release c [Control],release Control_L [Control]'
    # Leading and doubled colons are read as kma reads them.
    ":key::a|press a,release a"
)
xmodmap -pke | grep -qw XF86Launch0 && fail "XF86Launch0 is on the keyboard map: pick another absent key"
for c in "${chord_cases[@]}"; do
    hotkey=${c%%|*}
    expected=${c#*|}
    if [[ "$hotkey" == :* ]]; then printf '%s\nnon:\nnon:\n' "$hotkey"; else printf 'key:%s\nnon:\nnon:\n' "$hotkey"; fi >"$actions"
    clear_events
    press Menu
    check "hotkey '$hotkey'" "${expected//,/$'\n'}" "$(events)"
done
xmodmap -pke | grep -qw XF86Launch0 && fail "the borrowed key stayed on the keyboard map"

# A held touch key repeats; the chord is sent once, and neither the touch
# key nor its repeats reach the window.
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"
clear_events
xdotool keydown Menu
sleep 1.2
xdotool keyup Menu
sleep 0.3
check "held key: one chord" "$ctrl_c" "$(events)"

# A keysym given by number that Xlib has no name for: sent, never a crash.
printf 'key:ctrl+0x12345\nnon:\nnon:\n' >"$actions"
: >"$work/stderr"
clear_events
press Menu
sleep 0.3
kill -0 "$performer" 2>/dev/null && pass "key:ctrl+0x12345: still running" || fail "key:ctrl+0x12345 ended kma-buttons"
numbered=$'^press Control_L\npress [^\n]+ \\[Control\\]\nrelease [^\n]+ \\[Control\\]\nrelease Control_L \\[Control\\]$'
[[ "$(events)" =~ $numbered ]] &&
    pass "key:ctrl+0x12345: Control and the numbered key arrive" ||
    fail "key:ctrl+0x12345: got $(printf %q "$(events)")"
[[ "$(events)" != *Menu* ]] && pass "key:ctrl+0x12345: the touch key never reaches the window" ||
    fail "key:ctrl+0x12345: the touch key reached the window"
check "key:ctrl+0x12345: nothing said" "" "$(said)"
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"

# Caps Lock and Num Lock on: the buttons still work, the chord arrives with
# its own modifiers only, and both locks are on again afterwards.
xdotool key Caps_Lock Num_Lock
sleep 0.2
clear_events
press Menu
check "with Caps Lock and Num Lock" "$ctrl_c" "$(events)"
check "Caps Lock and Num Lock on again" "on on" "$(xset q | sed -n 's/.*Caps Lock: *\([a-z]*\).*Num Lock: *\([a-z]*\).*/\1 \2/p')"
xdotool key Caps_Lock Num_Lock
sleep 0.2

# The user holds a modifier while touching the button: the button still
# acts, the chord arrives without the held modifier, and the modifier is held
# again afterwards (until the user lets go).
held_cases=(
    # held key | stored hotkey | events the focused window receives
    "Shift_L|a|press Shift_L,release Shift_L [Shift],press a,release a,press Shift_L,release Shift_L [Shift]"
    "Control_L|ctrl+c|press Control_L,release Control_L [Control],press Control_L,press c [Control],release c [Control],release Control_L [Control],press Control_L,release Control_L [Control]"
    "Shift_L|ctrl+c|press Shift_L,release Shift_L [Shift],press Control_L,press c [Control],release c [Control],release Control_L [Control],press Shift_L,release Shift_L [Shift]"
)
for c in "${held_cases[@]}"; do
    IFS='|' read -r held hotkey expected <<<"$c"
    printf 'key:%s\nnon:\nnon:\n' "$hotkey" >"$actions"
    clear_events
    xdotool keydown "$held"
    sleep 0.1
    press Menu
    check "$held held: the modifier still down afterwards" 1 "$(xdotool_held "$held")"
    xdotool keyup "$held"
    sleep 0.2
    check "'$hotkey' with $held held" "${expected//,/$'\n'}" "$(events)"
done
printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"

# The keyboard map changes under it (a new layout): the touch key moves to
# another key code and keeps working.
menu_code=$(xmodmap -pke | awk '$4 == "Menu" { print $2; exit }')
free_code=$(xmodmap -pke | awk 'NF == 3 && $2 > 200 { print $2; exit }')
if [[ -n "$menu_code" && -n "$free_code" ]]; then
    xmodmap -e "keycode $menu_code =" -e "keycode $free_code = Menu"
    sleep 0.5
    clear_events
    press Menu
    check "Menu moved to key code $free_code: the button follows" "$ctrl_c" "$(events)"
    xmodmap -e "keycode $free_code =" -e "keycode $menu_code = Menu"
    sleep 0.5
    clear_events
    press Menu
    check "Menu back on key code $menu_code" "$ctrl_c" "$(events)"
else
    fail "no Menu key or no free key code on the map ($menu_code, $free_code)"
fi


# The other two buttons read their own lines.
printf 'non:\nkey:a\nkey:b\n' >"$actions"
clear_events
press XF86HomePage
press XF86Back
check "buttons 2 and 3" $'press a\nrelease a\npress b\nrelease b' "$(events)"

# ---- lines that do nothing, each with its message ------------------------------
nothing_cases=(
    # file content (printf format) | message on standard error
    'non:\nnon:\nnon:\n|'
    'foo:bar\nnon:\nnon:\n|kma-buttons: button 1: unknown action "foo:bar"'
    'NON:\nnon:\nnon:\n|kma-buttons: button 1: unknown action "NON:"'
    '|kma-buttons: button 1: no action stored for it'
    'key:\nnon:\nnon:\n|kma-buttons: button 1: no hotkey given'
    'key:ctrl+nosuchkey\n|kma-buttons: button 1: unknown key name "nosuchkey" in hotkey "ctrl+nosuchkey"'
    'key:ctrl++c\n|kma-buttons: button 1: empty key name in hotkey "ctrl++c"'
    'key:ctrl+Menu\n|kma-buttons: button 1: hotkey "ctrl+Menu" uses the touch-button key Menu; not sent'
    'key:XF86Back\n|kma-buttons: button 1: hotkey "XF86Back" uses the touch-button key XF86Back; not sent'
    # What kma shows is what the button does: a text cut at a colon is not
    # sent or run.
    'key:ctrl+c:x\n|kma-buttons: button 1: "key:ctrl+c:x" goes on after a colon, and kma keeps only "ctrl+c"; not performed'
    'cmd:/opt/a:b\n|kma-buttons: button 1: "cmd:/opt/a:b" goes on after a colon, and kma keeps only "/opt/a"; not performed'
    'key:a\0b\n|kma-buttons: button 1: line 1 holds a NUL byte; not performed'
    ':\n|kma-buttons: button 1: unknown action ":"'
)
for c in "${nothing_cases[@]}"; do
    content=${c%%|*}
    message=${c#*|}
    # shellcheck disable=SC2059
    printf "$content" >"$actions"
    : >"$work/stderr"
    clear_events
    press Menu
    check "nothing sent for '$content'" "" "$(events)"
    check "message for '$content'" "$message" "$(said)"
done
rm -f "$actions"
: >"$work/stderr"
press Menu
check "missing file: the message" \
    "kma-buttons: button 1: cannot open /etc/kma/button_actions.cfg: No such file or directory" "$(said)"
printf 'key:x\nnon:\nnon:\n' >"$actions"
clear_events
press Menu
check "the file fixed: the next press works" $'press x\nrelease x' "$(events)"
# A file mounted over the actions file makes no inotify event: the next
# press reads it all the same, and the file under it once it is unmounted.
printf 'key:y\nnon:\nnon:\n' >"$work/mounted-actions"
mount --bind "$work/mounted-actions" "$actions"
clear_events
press Menu
check "a file mounted over the actions file: the next press reads it" $'press y\nrelease y' "$(events)"
umount "$actions"
clear_events
press Menu
check "the mount gone: the file under it again" $'press x\nrelease x' "$(events)"

# ---- hostile files: anyone in group kma can put anything in the folder ------
# Each is refused at once, without reading without end or waiting; the
# program stays small and keeps working.
rss_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$performer/status"; }
before_kib=$(rss_kib)
long=$(printf '%4091s' '')
sparse=$work/sparse
hostile_cases=(
    # how the file is made | message
    "mkfifo $actions|kma-buttons: button 1: $actions is not a regular file; nothing done"
    "ln -s /dev/zero $actions|kma-buttons: button 1: $actions is not a regular file; nothing done"
    "truncate -s 300M $sparse && ln -s $sparse $actions|kma-buttons: button 1: line 1 is longer than 4096 bytes; not performed"
    "printf 'key:a%s\\n' '$long ' >$actions|kma-buttons: button 1: line 1 is longer than 4096 bytes; not performed"
    "printf 'key:a%s' '$long ' >$actions|kma-buttons: button 1: line 1 is longer than 4096 bytes; not performed"
    "printf 'non:\\n' >$actions && truncate -s 5M $actions|kma-buttons: button 2: line 2 is longer than 4096 bytes; not performed"
)
for c in "${hostile_cases[@]}"; do
    make=${c%%|*}
    message=${c#*|}
    rm -f "$actions" "$sparse"
    bash -c "$make"
    : >"$work/stderr"
    clear_events
    if [[ "$message" == *"button 2"* ]]; then press XF86HomePage; else press Menu; fi
    check "hostile file ($make): nothing sent" "" "$(events)"
    check "hostile file ($make): the message" "$message" "$(said)"
done
after_kib=$(rss_kib)
((after_kib - before_kib < 8192)) && pass "hostile files: peak memory grew by $((after_kib - before_kib)) KiB" ||
    fail "hostile files: peak memory grew from $before_kib to $after_kib KiB"
rm -f "$actions" "$sparse"
# A line at the limit is read whole.
printf 'key:a%s\nnon:\nnon:\n' "$long" >"$actions"
: >"$work/stderr"
clear_events
press Menu
check "a line of exactly 4096 bytes: sent" $'press a\nrelease a' "$(events)"
check "a line of exactly 4096 bytes: nothing said" "" "$(said)"

# Replaced between two presses the way kma saves: a new file renamed over.
printf 'key:y\nnon:\nnon:\n' >"$actions.new"
mv "$actions.new" "$actions"
clear_events
press Menu
check "a file renamed over: the new action" $'press y\nrelease y' "$(events)"
kill -0 "$performer" 2>/dev/null && pass "still running after all of the above" || fail "kma-buttons stopped"

# ---- one performer per display ---------------------------------------------
"$bin" 2>"$work/second"
check "a second one exits 0" 0 "$?"
check "a second one says so" "kma-buttons: already running on this display" "$(cat "$work/second")"
stop_performer
check "SIGTERM: exit 0" 0 "$performer_status"

# A FIFO at the press, then the stop signal: it ends within a second.
rm -f "$actions"
mkfifo "$actions"
start_performer
press Menu
start=$(date +%s%N)
stop_performer
elapsed=$((($(date +%s%N) - start) / 1000000))
check "SIGTERM after a FIFO was pressed: exit 0" 0 "$performer_status"
((elapsed < 1000)) && pass "SIGTERM after a FIFO: ended in $elapsed ms" || fail "SIGTERM after a FIFO took $elapsed ms"
rm -f "$actions"
printf 'key:a\nkey:b\nkey:c\n' >"$actions"

# Descriptors run short at start (two left after the standard ones): the
# loop's wakeup and the stop signals' come first, so what fails is the X
# connection, said in one line, never a crash. With one more it runs, and
# SIGTERM ends it with status 0. Left out for a wrapper script (the
# emulator's), whose shell needs descriptors past that limit for itself.
if [[ "$(head -c 2 "$bin")" == '#!' ]]; then
    echo "skip: descriptors run short: $bin is a wrapper script"
else
    # The leak checker of a sanitized build needs descriptors of its own at
    # the end: left out here, where there are none to spare.
    (exec 3>&- 4</dev/null 5>&- && ulimit -Sn 6 && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec "$bin") \
        2>"$work/stderr"
    status=$?
    check "descriptors run short: one line, status 1" \
        "kma-buttons: cannot open the display \"$DISPLAY\"|1" "$(cat "$work/stderr")|$status"
    : >"$work/stderr"
    (exec 3>&- 4</dev/null 5>&- 2>>"$work/stderr" && ulimit -Sn 7 &&
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec "$bin") &
    performer=$!
    sleep 0.6
    # Room again for the actions file to be opened at a press.
    prlimit --pid "$performer" --nofile=64:64
    clear_events
    press Menu
    check "one descriptor more: the button works" $'press a\nrelease a' "$(events)"
    stop_performer
    check "one descriptor more: SIGTERM, exit 0" 0 "$performer_status"
fi

# A server that refuses detectable key repeat: said once, and a held key
# still acts once. (Xvfb sends a grabbed key's repeats as presses alone
# either way, so the release-and-press pairs of other servers are not seen
# here.)
if [[ -n "$no_detectable_repeat" ]]; then
    printf 'key:ctrl+c\nnon:\nnon:\n' >"$actions"
    : >"$work/stderr"
    LD_PRELOAD=$no_detectable_repeat "$bin" 2>>"$work/stderr" &
    performer=$!
    sleep 0.4
    clear_events
    xdotool keydown Menu
    sleep 1.5
    xdotool keyup Menu
    sleep 0.3
    check "no detectable repeat: a held key, one chord" "$ctrl_c" "$(events)"
    clear_events
    press Menu
    check "no detectable repeat: the next press" "$ctrl_c" "$(events)"
    check "no detectable repeat: said once" \
        "kma-buttons: the X server has no detectable key repeat; repeats are told by their times" "$(said)"
    stop_performer
fi

# ---- --keys ----------------------------------------------------------------
printf 'key:a\nkey:b\nkey:c\n' >"$actions"
start_performer --keys F9,F10,F11
clear_events
press F10
press Menu
check "--keys: F10 is button 2, Menu no button" $'press b\nrelease b\npress Menu\nrelease Menu' "$(events)"
stop_performer
"$bin" --keys F9,Bogus,F11 2>"$work/stderr"
check "--keys with an unknown name: exit 2" 2 "$?"
check "--keys with an unknown name: the message" 'kma-buttons: unknown key name "Bogus" for button 2' "$(said)"
"$bin" --keys F9,F10 2>"$work/stderr"
check "--keys with two names: exit 2" 2 "$?"
"$bin" --keys F9,F10,F9 2>"$work/stderr"
check "--keys with a key twice: exit 2" 2 "$?"
check "--keys with a key twice: the message" "kma-buttons: key F9 is given for buttons 1 and 3" "$(said)"

# ---- keys held by another program ----------------------------------------------
"$recorder" --grab Menu >"$work/grabber" &
grabber=$!
wait_for 5 grep -qx grabbed "$work/grabber"
start_performer
# Said once the desktop has been asked about the key (a round trip or two).
wait_for 10 grep -q "already taken" "$work/stderr"
check "a taken key: the message" "kma-buttons: button 1: key Menu is already taken by another program" "$(said)"
clear_events
press XF86HomePage
press XF86Back
check "a taken key: the other two work" $'press b\nrelease b\npress c\nrelease c' "$(events)"
stop_performer
kill "$grabber"
wait "$grabber" 2>/dev/null
"$recorder" --grab Menu XF86HomePage XF86Back >"$work/grabber" &
grabber=$!
wait_for 5 grep -qx grabbed "$work/grabber"
"$bin" 2>"$work/stderr"
status=$?
[[ $status != 0 ]] && pass "all three taken: non-zero exit ($status)" || fail "all three taken: exit 0"
check "all three taken: the messages" "kma-buttons: button 1: key Menu is already taken by another program
kma-buttons: button 2: key XF86HomePage is already taken by another program
kma-buttons: button 3: key XF86Back is already taken by another program
kma-buttons: none of the touch-button keys could be grabbed" "$(said)"
kill "$grabber"
wait "$grabber" 2>/dev/null

# ---- --identify --------------------------------------------------------------
"$bin" --identify >"$work/identified" 2>/dev/null &
identifier=$!
sleep 0.4
xdotool key XF86Launch9
wait "$identifier"
check "--identify: exit 0" 0 "$?"
check "--identify: the key's name" XF86Launch9 "$(cat "$work/identified")"

# ---- commands, as an ordinary user ---------------------------------------------
user=65534
home="$work/home"
marks="$work/marks"
mkdir -p "$home" "$marks"
chown "$user:$user" "$home" "$marks"
as_user() { setpriv --reuid=$user --regid=$user --clear-groups env HOME="$home" "$@"; }
if ! as_user true 2>/dev/null; then
    echo "commands: no ordinary user to switch to here (needs root); their cases are left out" >&2
else
# Other users must reach the program: a build tree in a private folder (a
# clone made in mktemp -d, say) is not theirs to enter, so they run a copy.
user_bin=$("$(dirname "$0")/user_copy.sh" "$bin" "$work" "$user")
# The same for the leak checker's suppressions, which it must read to
# judge the program's exit (it fails the run where it cannot).
if [[ ${LSAN_OPTIONS:-} =~ (^|:)suppressions=([^:]*) ]] && ! as_user test -r "${BASH_REMATCH[2]}"; then
    cp "${BASH_REMATCH[2]}" "$work/lsan.supp"
    chmod 644 "$work/lsan.supp"
    LSAN_OPTIONS=${LSAN_OPTIONS/suppressions=${BASH_REMATCH[2]}/suppressions=$work/lsan.supp}
fi
: >"$work/stderr"
# Started with a descriptor of its own open (7), as a session may leave one:
# no command may inherit it.
(exec setpriv --reuid=$user --regid=$user --clear-groups env HOME="$home" "$user_bin" 2>>"$work/stderr" 7>"$work/held") &
performer=$!
sleep 0.5
mark='echo "$(id -u) $(cut -d" " -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) $PWD" >>'"$marks"'/m'
sleeper='echo $$ >>'"$marks"'/sleepers; exec sleep 60'
printf 'cmd:%s\ncmd:%s\ncmd:true\n' "$mark" "$sleeper" >"$actions"
performer_sid=$(cut -d' ' -f6 "/proc/$performer/stat")
press Menu
press Menu
wait_for 5 test -s "$marks/m"
sleep 0.3
check "cmd: one run per press" 2 "$(wc -l <"$marks/m")"
read -r uid sid stdin cwd <"$marks/m"
check "cmd: as the user" $user "$uid"
[[ "$sid" != "$performer_sid" ]] && pass "cmd: in its own session" || fail "cmd: in the performer's session $sid"
check "cmd: standard input" /dev/null "$stdin"
check "cmd: working folder" "$home" "$cwd"
# A command that never ends holds nothing up.
press XF86HomePage
: >"$marks/m"
start=$(date +%s%N)
xdotool key Menu
wait_for 5 test -s "$marks/m" && pass "cmd: the next press runs at once after 'sleep 60' started" ||
    fail "cmd: the next press was held up"
elapsed=$((($(date +%s%N) - start) / 1000000))
((elapsed < 2000)) || fail "cmd: took $elapsed ms"
# Held: one run.
: >"$marks/m"
xdotool keydown Menu
sleep 1.2
xdotool keyup Menu
sleep 0.5
check "cmd: a held key runs once" 1 "$(wc -l <"$marks/m")"
for _ in 1 2 3 4 5; do xdotool key XF86Back; done
sleep 0.5
zombies=$(ps -o stat= --ppid "$performer" | grep -c Z)
check "no zombies after several presses" 0 "$zombies"
check "no children left at all" "" "$(ps -o pid= --ppid "$performer")"
check "cmd: nothing said" "" "$(said)"
read -r sleeper_pid <"$marks/sleepers"
check "cmd: only standard input, output and error reach the command" "0 1 2" \
    "$(find "/proc/$sleeper_pid/fd" -mindepth 1 -printf '%f\n' | sort -n | xargs)"

# A text starting with "-" is a command, not an option of the shell; a
# carriage return at the end of the line is no part of the command.
printf 'cmd:-x 2>/dev/null; echo dash >>%s/dash\ncmd:echo cr >>%s/cr\r\nnon:\n' "$marks" "$marks" >"$actions"
press Menu
press XF86HomePage
wait_for 5 test -s "$marks/cr"
check "cmd: a text starting with '-' runs" dash "$(cat "$marks/dash" 2>/dev/null)"
check "cmd: the carriage return dropped" cr "$(cat "$marks/cr" 2>/dev/null)"
check "cmd: no file named with a carriage return" "" "$(find "$marks" -name $'*\r*')"

kill "$sleeper_pid" 2>/dev/null
kill -TERM "$performer"
wait "$performer"
check "as the user, SIGTERM: exit 0" 0 "$?"

# Who may make a button run a command: everything that can write the file or
# put another in its place must be root or a member of the group of the
# actions file's folder (kma, as the package makes it). Real users: alice is
# in kma and users, mallory only in users. Hotkeys are sent all the same.
groupadd -f kma
groupadd -f users
id alice >/dev/null 2>&1 || useradd -M -N -g users -G kma alice
id mallory >/dev/null 2>&1 || useradd -M -N -g users mallory
kma_gid=$(getent group kma | cut -d: -f3)
users_gid=$(getent group users | cut -d: -f3)
mallory_uid=$(id -u mallory)
chgrp kma /etc/kma
chmod 2775 /etc/kma
alice_marks="$work/alice-marks"
mkdir -p "$alice_marks" "$work/open"
chown alice "$alice_marks" "$home"
chmod 777 "$work/open"
# What mallory writes where the file lets her.
mallory_writes() {
    printf 'cmd:echo mallory >>%s/trusted\nkey:a\nnon:\n' "$alice_marks" |
        setpriv --reuid=mallory --regid=users --init-groups sh -c 'cat >"$1"' sh "$actions"
}
: >"$work/stderr"
(exec setpriv --reuid=alice --regid=users --init-groups env HOME="$home" "$user_bin" 2>>"$work/stderr") &
performer=$!
sleep 0.5
the_group="the group $kma_gid of /etc/kma"
trust_cases=(
    # set-up | message ("" for the command to run)
    "chown alice:kma $actions; chmod 664 $actions|"
    "chown alice:users $actions; chmod 664 $actions; mallory_writes|kma-buttons: button 1: command not run: $actions is writable by its group $users_gid, not only by $the_group"
    "chown root:users $actions; chmod 664 $actions; mallory_writes|kma-buttons: button 1: command not run: $actions is writable by its group $users_gid, not only by $the_group"
    "chown alice:users $actions; chmod 644 $actions|"
    "chown mallory:kma $actions|kma-buttons: button 1: command not run: $actions belongs to user $mallory_uid, who is not in $the_group"
    "chmod 666 $actions|kma-buttons: button 1: command not run: $actions is writable by every user"
    "chmod 777 /etc/kma|kma-buttons: button 1: command not run: /etc/kma is writable by every user"
    "chmod 1777 /etc/kma|kma-buttons: button 1: command not run: /etc/kma is writable by every user"
    "setfacl -m u:mallory:rw $actions|kma-buttons: button 1: command not run: $actions is writable by users outside $the_group (ACL)"
    "setfacl -m u:alice:rw $actions|"
    "setfacl -m g:users:rwx /etc/kma|kma-buttons: button 1: command not run: /etc/kma is writable by users outside $the_group (ACL)"
    "setfacl -m u:mallory:r $actions|"
    "mv $actions $work/open/actions && ln -s $work/open/actions $actions|kma-buttons: button 1: command not run: $work/open is writable by every user"
    "chmod 1777 $work/open; mv $actions $work/open/actions && ln -s $work/open/actions $actions|kma-buttons: button 1: command not run: $work/open is writable by every user"
    "mkdir -p $work/kept && chmod 755 $work/kept && mv $actions $work/kept/actions && ln -s ../../$work/kept/actions $actions|"
)
for c in "${trust_cases[@]}"; do
    setup=${c%%|*}
    message=${c#*|}
    rm -f "$actions" "$work/open/actions" "$work/kept/actions" "$alice_marks/trusted"
    printf 'cmd:echo ran >>%s/trusted\nkey:a\nnon:\n' "$alice_marks" >"$actions"
    chown root:kma "$actions"
    chmod 644 "$actions"
    chgrp kma /etc/kma
    chmod 2775 /etc/kma
    chmod 777 "$work/open"
    setfacl -b /etc/kma 2>/dev/null
    eval "$setup"
    : >"$work/stderr"
    clear_events
    press Menu
    press XF86HomePage
    wait_for 2 test -s "$alice_marks/trusted"
    if [[ -z "$message" ]]; then
        check "trusted ($setup): the command runs" ran "$(cat "$alice_marks/trusted" 2>/dev/null)"
    else
        check "untrusted ($setup): nothing runs" "" "$(cat "$alice_marks/trusted" 2>/dev/null)"
    fi
    check "($setup): the message" "$message" "$(said)"
    check "($setup): hotkeys are sent" $'press a\nrelease a' "$(events)"
done
# What a press read is kept for the next press only while nothing it rests
# on has changed: the folder's mode alone, or the group's members alone,
# changed between two presses, is judged at the second.
rm -f "$actions" "$work/open/actions" "$work/kept/actions" "$alice_marks/trusted"
chmod 2775 /etc/kma
setfacl -b /etc/kma 2>/dev/null
printf 'cmd:echo ran >>%s/trusted\nkey:a\nnon:\n' "$alice_marks" >"$actions"
chown alice:kma "$actions"
chmod 664 "$actions"
# press_command WHAT MESSAGE: button 1 pressed; the command runs when no
# message is expected.
press_command() {
    rm -f "$alice_marks/trusted"
    : >"$work/stderr"
    press Menu
    wait_for 2 test -s "$alice_marks/trusted"
    check "$1: the command" "$([[ -z "$2" ]] && echo ran)" "$(cat "$alice_marks/trusted" 2>/dev/null)"
    check "$1: the message" "$2" "$(said)"
}
press_command "a trusted file, pressed once" ""
press_command "pressed again, nothing changed" ""
chmod 2777 /etc/kma
press_command "then the folder's mode alone changed" "kma-buttons: button 1: command not run: /etc/kma is writable by every user"
chmod 2775 /etc/kma
press_command "the folder's mode put back" ""
gpasswd -d alice kma >/dev/null
press_command "then its owner taken out of the group" \
    "kma-buttons: button 1: command not run: $actions belongs to user $(id -u alice), who is not in $the_group"
gpasswd -a alice kma >/dev/null
press_command "its owner back in the group" ""
rm -f "$actions"
printf 'key:a\nkey:b\nkey:c\n' >"$actions"
kill -TERM "$performer"
wait "$performer"
check "as alice, SIGTERM: exit 0" 0 "$?"
fi

# As root a command is refused.
printf 'cmd:%s\ncmd:true\ncmd:true\n' "$mark" >"$actions"
: >"$marks/m"
start_performer
press Menu
check "as root: no command run" "" "$(cat "$marks/m")"
check "as root: the message" "kma-buttons: button 1: commands are never run as root" "$(said)"
stop_performer

# ---- the X server going away ends it quietly -----------------------------------
Xvfb :7 -nolock -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wait_for 10 env DISPLAY=:7 xdpyinfo >/dev/null 2>&1
DISPLAY=:7 "$bin" 2>"$work/stderr" &
performer=$!
sleep 0.5
kill "$xvfb"
wait "$xvfb" 2>/dev/null
wait "$performer"
check "the X server gone: exit 0" 0 "$?"
check "the X server gone: nothing said" "" "$(said)"

kill "$recorder_pid" 2>/dev/null
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]

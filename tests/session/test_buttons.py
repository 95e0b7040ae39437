"""kma-buttons through a real X server: the touch-button keys pressed with
XTest as the device's keys arrive, a small window that has the focus
recording the key events it receives with their modifiers, and the actions
file of the simulated device.

Every wait is for the event: the program's own log (--verbose) says when a
press was seen let go and what it gave; the recorder's receipt of a marker
key says every key sent before it has arrived. A hold lasts until the
program has seen the key repeat."""
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import ACTIONS, TOUCH_KEYS, program, signal_set, signals_ignored, write_actions, xdotool

# A press of button 1 that ran its command, in the log.
RUNS = r"=> .*\brun 1\b"
CTRL_C = ["press Control_L", "press c [Control]", "release c [Control]", "release Control_L [Control]"]


def keymap(env):
    return subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, env=env, check=True).stdout


def held_down(env, key):
    """Whether the X server has the key down."""
    code = next(line.split()[1] for line in keymap(env).splitlines() if line.split()[3:4] == [key])
    state = subprocess.run(["xinput", "query-state", "Virtual core XTEST keyboard"], capture_output=True, text=True,
                           env=env, check=True).stdout
    return re.search(rf"^\s*key\[{code}\]=down$", state, re.M) is not None


def hold(performer, key, button, repeats=3):
    """The key held until the program has seen it come again (the
    keyboard's auto-repeat) repeats times, then let go."""
    env = performer.process_env
    # A repeat is a press alone, or (where the server's repeats cannot be
    # told) a release the program tells by its time.
    seen = rf"press: (down|repeat) {button} "
    before = performer.count(seen)
    xdotool(env, "keydown", key)
    performer.wait_for_count(seen, before + 1 + repeats)
    ups = performer.ups(button)
    xdotool(env, "keyup", key)
    performer.wait_for_count(rf"press: up {button} \d+ =>", ups + 1)


@pytest.fixture
def performer(session, recorder, performers):
    write_actions("key:ctrl+c\nnon:\nnon:\n")
    return performers(env=session)


# ---- hotkeys: the focused window receives exactly the chord -----------------

CHORDS = {
    # stored line: the events the focused window receives, with their modifiers
    "key:Return": ["press Return", "release Return"],
    "key:ctrl+c": CTRL_C,
    "key:ctrl+alt+t": ["press Control_L", "press Alt_L [Control]", "press t [Control+Mod1]",
                       "release t [Control+Mod1]", "release Alt_L [Control+Mod1]", "release Control_L [Control]"],
    "key:shift+Tab": ["press Shift_L", "press Tab [Shift]", "release Tab [Shift]", "release Shift_L [Shift]"],
    "key:super": ["press Super_L", "release Super_L [Mod4]"],
    "key:XF86AudioMute": ["press XF86AudioMute", "release XF86AudioMute"],
    # Not on the keyboard map: borrowed for the chord and given back.
    "key:XF86Launch0": ["press XF86Launch0", "release XF86Launch0"],
    "key: Ctrl + s ": ["press Control_L", "press s [Control]", "release s [Control]", "release Control_L [Control]"],
    # A line edited on another system: its carriage return is no key.
    "key:ctrl+c\r": CTRL_C,
    # Leading and doubled colons are read as kma reads them.
    ":key::a": ["press a", "release a"],
}


def case_name(text):
    """A case's name for CTest: its words, the rest as underscores."""
    text = text.decode(errors="replace") if isinstance(text, bytes) else text
    return re.sub(r"\W+", "_", text.replace("\r", " CR").replace("\0", " NUL").replace("+", " plus ")).strip("_") or {"": "empty_file"}.get(text, "colon")


@pytest.mark.parametrize("line", CHORDS, ids=case_name)
def test_hotkey(session, recorder, performer, line):
    assert "XF86Launch0" not in keymap(session), "XF86Launch0 is on the keyboard map: pick another absent key"
    write_actions(line + "\nnon:\nnon:\n")
    performer.press("Menu", 1)
    expected = CHORDS[line]
    assert recorder.take(len(expected)) == expected
    assert "XF86Launch0" not in keymap(session), "the borrowed key stayed on the keyboard map"
    assert performer.said() == []


def test_held_key_one_chord(recorder, performer):
    """A held touch key repeats; the chord is sent once, and neither the
    touch key nor its repeats reach the window."""
    hold(performer, "Menu", 1)
    assert recorder.take(len(CTRL_C)) == CTRL_C


# A press of button 1 that read its line, in the log.
READS = r"=> read (anew|kept) 1\b"


@pytest.mark.parametrize("rate", [("1500", "25"), ("250", "50")], ids=["slower", "faster"])
def test_held_key_after_the_repeat_rate_changed(session, recorder, performer, rate):
    """The keyboard's repeat changed after kma-buttons started (as Xfce's
    keyboard settings or xset do): a held touch key is still one press, and
    the program says the new delay and interval."""
    delay, per_second = rate
    subprocess.run(["xset", "r", "rate", delay, per_second], env=session, check=True)
    performer.wait_for(rf"press: rate {delay} {1000 // int(per_second)} =>")
    reads = performer.count(READS)
    hold(performer, "Menu", 1)
    assert performer.count(READS) == reads + 1, "a repeat of the held key was taken for a press"
    assert recorder.take(len(CTRL_C)) == CTRL_C


def test_keysym_by_number_without_a_name(recorder, performer):
    write_actions("key:ctrl+0x12345\nnon:\nnon:\n")
    performer.press("Menu", 1)
    got = recorder.take(4)
    assert performer.process.poll() is None, "key:ctrl+0x12345 ended kma-buttons"
    assert len(got) == 4 and got[0] == "press Control_L" and got[3] == "release Control_L [Control]", got
    assert re.fullmatch(r"press .+ \[Control\]", got[1]) and re.fullmatch(r"release .+ \[Control\]", got[2]), got
    assert not any("Menu" in e for e in got), "the touch key reached the window"
    assert performer.said() == []


def test_locks_on(session, recorder, performer):
    """Caps Lock and Num Lock on: the chord arrives with its own modifiers
    only, and both locks are on again afterwards."""
    xdotool(session, "key", "Caps_Lock", "Num_Lock")
    assert recorder.take(4) == ["press Caps_Lock", "release Caps_Lock [Lock]", "press Num_Lock [Lock]",
                                "release Num_Lock [Lock+Mod2]"]
    performer.press("Menu", 1)
    assert recorder.take(len(CTRL_C)) == CTRL_C
    locks = subprocess.run(["xset", "q"], capture_output=True, text=True, env=session, check=True).stdout
    assert re.search(r"Caps Lock:\s*on\s.*Num Lock:\s*on", locks), locks


HELD = {
    # held key, stored hotkey: the events the focused window receives
    ("Shift_L", "a"): ["press Shift_L", "release Shift_L [Shift]", "press a", "release a", "press Shift_L",
                       "release Shift_L [Shift]"],
    ("Control_L", "ctrl+c"): ["press Control_L", "release Control_L [Control]", *CTRL_C, "press Control_L",
                              "release Control_L [Control]"],
    ("Shift_L", "ctrl+c"): ["press Shift_L", "release Shift_L [Shift]", *CTRL_C, "press Shift_L",
                            "release Shift_L [Shift]"],
}


@pytest.mark.parametrize("held,hotkey", HELD, ids=[f"{case_name(h)}_then_{case_name(k)}" for h, k in HELD])
def test_modifier_held_by_the_user(session, recorder, performer, held, hotkey):
    """The button still acts, the chord arrives without the held modifier,
    which is held again afterwards, until the user lets go."""
    write_actions(f"key:{hotkey}\nnon:\nnon:\n")
    xdotool(session, "keydown", held)
    performer.press("Menu", 1)
    assert held_down(session, held), "the modifier is no longer down"
    xdotool(session, "keyup", held)
    expected = HELD[(held, hotkey)]
    assert recorder.take(len(expected)) == expected


def test_keyboard_map_moves_the_key(session, recorder, performer):
    """A new layout moves the touch key to another key code: the button
    follows it, and back."""
    lines = [line.split() for line in keymap(session).splitlines()]
    menu = next(words[1] for words in lines if words[3:4] == ["Menu"])
    free = next(words[1] for words in lines if len(words) == 3 and int(words[1]) > 200)
    for old, new in ((menu, free), (free, menu)):
        moved = performer.count(r"press: moved 1 ")
        subprocess.run(["xmodmap", "-e", f"keycode {old} =", "-e", f"keycode {new} = Menu"], env=session, check=True)
        performer.wait_for_count(r"press: moved 1 ", moved + 1)
        performer.press("Menu", 1)
        assert recorder.take(len(CTRL_C)) == CTRL_C, f"Menu on key code {new}"


def test_buttons_two_and_three(recorder, performer):
    write_actions("non:\nkey:a\nkey:b\n")
    performer.press("XF86HomePage", 2)
    performer.press("XF86Back", 3)
    assert recorder.take(4) == ["press a", "release a", "press b", "release b"]


# ---- lines that do nothing, each with its message ---------------------------

NOTHING = [
    # file content, message on standard error
    (b"non:\nnon:\nnon:\n", None),
    (b"foo:bar\nnon:\nnon:\n", 'button 1: unknown action "foo:bar"'),
    (b"NON:\nnon:\nnon:\n", 'button 1: unknown action "NON:"'),
    (b"", "button 1: no action stored for it"),
    (b"key:\nnon:\nnon:\n", "button 1: no hotkey given"),
    (b"key:ctrl+nosuchkey\n", 'button 1: unknown key name "nosuchkey" in hotkey "ctrl+nosuchkey"'),
    (b"key:ctrl++c\n", 'button 1: empty key name in hotkey "ctrl++c"'),
    (b"key:ctrl+Menu\n", 'button 1: hotkey "ctrl+Menu" uses the touch-button key Menu; not sent'),
    (b"key:XF86Back\n", 'button 1: hotkey "XF86Back" uses the touch-button key XF86Back; not sent'),
    # What kma shows is what the button does: a text cut at a colon is not
    # sent or run.
    (b"key:ctrl+c:x\n", 'button 1: "key:ctrl+c:x" goes on after a colon, and kma keeps only "ctrl+c"; not performed'),
    (b"cmd:/opt/a:b\n", 'button 1: "cmd:/opt/a:b" goes on after a colon, and kma keeps only "/opt/a"; not performed'),
    (b"key:a\0b\n", "button 1: line 1 holds a NUL byte; not performed"),
    (b":\n", 'button 1: unknown action ":"'),
]


@pytest.mark.parametrize("content,message", NOTHING, ids=[case_name(content) for content, _ in NOTHING])
def test_nothing_done(recorder, performer, content, message):
    write_actions(content)
    performer.press("Menu", 1)
    assert recorder.take() == []
    assert performer.said() == ([f"kma-buttons: {message}"] if message else [])


def test_missing_file_then_fixed(recorder, performer):
    os.remove(ACTIONS)
    performer.press("Menu", 1)
    assert performer.said() == [f"kma-buttons: button 1: cannot open {ACTIONS}: No such file or directory"]
    write_actions("key:x\nnon:\nnon:\n")
    performer.press("Menu", 1)
    assert recorder.take(2) == ["press x", "release x"]


def test_file_mounted_over(recorder, performer, tmp_path):
    """A bind mount makes no inotify event: the next press reads the
    mounted file all the same, and the file under it once unmounted."""
    write_actions("key:x\nnon:\nnon:\n")
    performer.press("Menu", 1)
    assert recorder.take(2) == ["press x", "release x"]
    mounted = tmp_path / "mounted-actions"
    mounted.write_text("key:y\nnon:\nnon:\n")
    subprocess.run(["mount", "--bind", str(mounted), ACTIONS], check=True)
    try:
        performer.press("Menu", 1)
        assert recorder.take(2) == ["press y", "release y"]
    finally:
        subprocess.run(["umount", ACTIONS], check=True)
    performer.press("Menu", 1)
    assert recorder.take(2) == ["press x", "release x"]


# ---- hostile files: anyone in group kma can put anything in the folder ------

LONG = " " * 4091
HOSTILE = {
    # how the file is made: the button pressed, the message
    "fifo": (1, f"{ACTIONS} is not a regular file; nothing done"),
    "link_to_dev_zero": (1, f"{ACTIONS} is not a regular file; nothing done"),
    "link_to_300M_sparse": (1, "line 1 is longer than 4096 bytes; not performed"),
    "line_of_4097": (1, "line 1 is longer than 4096 bytes; not performed"),
    "line_of_4097_unended": (1, "line 1 is longer than 4096 bytes; not performed"),
    "5M_line_2": (2, "line 2 is longer than 4096 bytes; not performed"),
}


def make_hostile(how, tmp_path):
    os.remove(ACTIONS)
    sparse = tmp_path / "sparse"
    if how == "fifo":
        os.mkfifo(ACTIONS)
    elif how == "link_to_dev_zero":
        os.symlink("/dev/zero", ACTIONS)
    elif how == "link_to_300M_sparse":
        with open(sparse, "wb") as f:
            f.truncate(300 << 20)
        os.symlink(sparse, ACTIONS)
    elif how == "line_of_4097":
        write_actions(f"key:a{LONG} \n")
    elif how == "line_of_4097_unended":
        write_actions(f"key:a{LONG} ")
    elif how == "5M_line_2":
        write_actions("non:\n")
        os.truncate(ACTIONS, 5 << 20)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s*(\d+)", f.read(), re.M).group(1))


def test_hostile_files(recorder, performer, tmp_path):
    """Each is refused at once, without reading without end or waiting;
    the program stays small and keeps working."""
    before = peak_kib(performer.process.pid)
    for how, (button, message) in HOSTILE.items():
        make_hostile(how, tmp_path)
        said = len(performer.said())
        performer.press(TOUCH_KEYS[button - 1], button)
        assert recorder.take() == [], how
        assert performer.said()[said:] == [f"kma-buttons: button {button}: {message}"], how
        if os.path.exists(tmp_path / "sparse"):
            os.remove(tmp_path / "sparse")
    grew = peak_kib(performer.process.pid) - before
    assert grew < 8192, f"peak memory grew by {grew} KiB"
    # A line at the limit is read whole.
    os.remove(ACTIONS)
    write_actions(f"key:a{LONG}\nnon:\nnon:\n")
    said = len(performer.said())
    performer.press("Menu", 1)
    assert recorder.take(2) == ["press a", "release a"]
    assert performer.said()[said:] == []


def test_renamed_over(recorder, performer):
    """Replaced between two presses the way kma saves: a new file renamed
    over."""
    performer.press("Menu", 1)
    assert recorder.take(4) == CTRL_C
    write_actions("key:y\nnon:\nnon:\n", ACTIONS + ".new")
    os.rename(ACTIONS + ".new", ACTIONS)
    performer.press("Menu", 1)
    assert recorder.take(2) == ["press y", "release y"]


# ---- one performer per display, the stop -----------------------------------

def test_one_per_display_and_sigterm(session, performer):
    second = subprocess.run([program("kma-buttons")], capture_output=True, text=True, env=session, timeout=30)
    assert (second.returncode, second.stderr) == (0, "kma-buttons: already running on this display\n")
    assert performer.stop() == 0


def test_sigterm_after_a_fifo_was_pressed(performer):
    os.remove(ACTIONS)
    os.mkfifo(ACTIONS)
    performer.press("Menu", 1)
    start = time.monotonic()
    assert performer.stop() == 0
    assert time.monotonic() - start < 1


def is_wrapper(path):
    with open(path, "rb") as f:
        return f.read(2) == b"#!"


def short_of_descriptors(limit):
    """Two descriptors left after the standard ones at limit 6: 3 and 5
    free, 4 taken."""
    def run():
        null = os.open("/dev/null", os.O_RDONLY)
        if null != 4:
            os.dup2(null, 4)
            os.close(null)
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    return run


@pytest.mark.skipif(is_wrapper(os.environ.get("KMA_BUTTONS", "/bin/true")),
                    reason="the emulator's wrapper script needs descriptors past the limit for itself")
def test_descriptors_run_short(session, recorder, performers):
    """The loop's wakeup and the stop signals' come first, so what fails is
    the X connection, said in one line, never a crash. With one more it
    runs, and SIGTERM ends it with status 0."""
    # The leak checker of a sanitized build needs descriptors of its own at
    # the end: left out here, where there are none to spare.
    env = dict(session, ASAN_OPTIONS=":".join(filter(None, [session.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    write_actions("key:a\nkey:b\nkey:c\n")
    short = performers(env=env, ready=False, preexec_fn=short_of_descriptors(6), pass_fds=(4,))
    assert short.ended() == 1
    assert short.said() == [f'kma-buttons: cannot open the display "{session["DISPLAY"]}"']
    one_more = performers(env=env, preexec_fn=short_of_descriptors(7), pass_fds=(4,))
    # Room again for the actions file to be opened at a press.
    resource.prlimit(one_more.process.pid, resource.RLIMIT_NOFILE, (64, 64))
    one_more.press("Menu", 1)
    assert recorder.take(2) == ["press a", "release a"]
    assert one_more.stop() == 0


@pytest.mark.skipif(not os.environ.get("NO_DETECTABLE_REPEAT"),
                    reason="no stand-in for a server without detectable repeat (a cross build)")
def test_no_detectable_repeat(session, recorder, performers):
    """Said once, and a held key still acts once. (Xvfb sends a grabbed
    key's repeats as presses alone either way.)"""
    write_actions("key:ctrl+c\nnon:\nnon:\n")
    performer = performers(env=dict(session, LD_PRELOAD=os.environ["NO_DETECTABLE_REPEAT"]))
    hold(performer, "Menu", 1)
    assert recorder.take(4) == CTRL_C
    performer.press("Menu", 1)
    assert recorder.take(4) == CTRL_C
    assert performer.said() == [
        "kma-buttons: the X server has no detectable key repeat; repeats are told by their times"]
    assert performer.stop() == 0


# ---- --keys ------------------------------------------------------------------

def test_keys_option(session, recorder, performers):
    write_actions("key:a\nkey:b\nkey:c\n")
    performer = performers("--keys", "F9,F10,F11", env=session)
    performer.press("F10", 2)
    xdotool(session, "key", "Menu")
    assert recorder.take(4) == ["press b", "release b", "press Menu", "release Menu"]


@pytest.mark.parametrize("keys,message", [
    ("F9,Bogus,F11", 'kma-buttons: unknown key name "Bogus" for button 2'),
    ("F9,F10", None),
    ("F9,F10,F9", "kma-buttons: key F9 is given for buttons 1 and 3"),
], ids=["unknown_name", "two_names", "a_key_twice"])
def test_keys_option_refused(session, keys, message):
    refused = subprocess.run([program("kma-buttons"), "--keys", keys], capture_output=True, text=True, env=session,
                             timeout=30)
    assert refused.returncode == 2
    if message:
        assert refused.stderr.splitlines()[0] == message


# ---- keys held by another program --------------------------------------------

def grabbing(env, daemons, *keys):
    grabber = daemons([program("key-recorder"), "--grab", *keys], env, both=True)
    grabber.wait_for("^grabbed$")
    return grabber


def test_a_taken_key(session, recorder, performers, daemons):
    grabbing(session, daemons, "Menu")
    write_actions("key:a\nkey:b\nkey:c\n")
    performer = performers(env=session)
    # Said once the desktop has been asked about the key.
    performer.wait_for("already taken")
    assert performer.said() == ["kma-buttons: button 1: key Menu is already taken by another program"]
    performer.press("XF86HomePage", 2)
    performer.press("XF86Back", 3)
    assert recorder.take(4) == ["press b", "release b", "press c", "release c"]


def test_all_three_taken(session, daemons):
    grabbing(session, daemons, *TOUCH_KEYS)
    ended = subprocess.run([program("kma-buttons")], capture_output=True, text=True, env=session, timeout=60)
    assert ended.returncode != 0
    assert ended.stderr.splitlines() == [
        "kma-buttons: button 1: key Menu is already taken by another program",
        "kma-buttons: button 2: key XF86HomePage is already taken by another program",
        "kma-buttons: button 3: key XF86Back is already taken by another program",
        "kma-buttons: none of the touch-button keys could be grabbed"]


def test_identify(session, daemons):
    identifier = daemons([program("kma-buttons"), "--identify"], session, both=True)
    identifier.wait_for("press the key to identify")
    xdotool(session, "key", "XF86Launch9")
    assert identifier.process.wait(30) == 0
    identifier.wait_for("^XF86Launch9$")


# ---- commands, as an ordinary user ---------------------------------------------

NOBODY = 65534
HERE = os.path.dirname(os.path.abspath(__file__))


def as_user(user, group, home, init_groups=False):
    """The words that start a program as the user."""
    ids = [f"--reuid={user}", f"--regid={group}", "--init-groups" if init_groups else "--clear-groups"]
    return ["setpriv", *ids, "env", f"HOME={home}"]


def reachable(tmp_path, uid):
    """The program as the user can run it: a build tree in a private folder
    is not theirs to enter, so they run a copy."""
    return subprocess.run([os.path.join(HERE, "..", "lib", "user_copy.sh"), program("kma-buttons"), str(tmp_path), str(uid)],
                          capture_output=True, text=True, check=True).stdout.strip()


def user_env(session, tmp_path):
    """The leak checker must read its suppressions to judge the program's
    exit: a copy the user may read."""
    env = dict(session)
    found = re.search(r"(^|:)suppressions=([^:]*)", env.get("LSAN_OPTIONS", ""))
    if found:
        copy = tmp_path / "lsan.supp"
        shutil.copy(found.group(2), copy)
        os.chmod(copy, 0o644)
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"].replace(found.group(2), str(copy))
    return env


def lines_of(path, at_least=1, timeout=10):
    """The lines a command wrote to path, once it has written at_least."""
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text() if path.exists() else ""
        if len(text.splitlines()) >= at_least or time.monotonic() > deadline:
            return text.splitlines()
        time.sleep(0.02)


@pytest.fixture
def open_home(tmp_path):
    """A home and a folder for marks that the ordinary user owns, in a
    scratch folder other users may enter (pytest's own are private)."""
    folder = tmp_path
    while folder != folder.parent and str(folder) != tempfile.gettempdir():
        os.chmod(folder, 0o755)
        folder = folder.parent
    home = tmp_path / "home"
    marks = tmp_path / "marks"
    for folder in (home, marks):
        folder.mkdir()
        os.chown(folder, NOBODY, NOBODY)
    return home, marks


def test_commands_as_the_user(session, recorder, performers, tmp_path, open_home):
    home, marks = open_home
    mark = (f'echo "$(id -u) $(cut -d" " -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0) '
            f'$(grep ^SigBlk /proc/$$/status | cut -f2) $(grep ^SigIgn /proc/$$/status | cut -f2) $PWD" >>{marks}/m')
    sleeper = f"echo $$ >>{marks}/sleepers; exec sleep 60"
    write_actions(f"cmd:{mark}\ncmd:{sleeper}\ncmd:true\n")
    # Started with a descriptor of its own open (7), as a session may leave
    # one: no command may inherit it.
    def hold_seven():
        held = os.open(tmp_path / "held", os.O_WRONLY | os.O_CREAT, 0o644)
        os.dup2(held, 7)
        os.close(held)

    # Its standard input a pipe (a terminal, say), which no command may read.
    session_stdin, _keep_open = os.pipe()
    performer = performers(env=user_env(session, tmp_path), path=reachable(tmp_path, NOBODY),
                           through=as_user(NOBODY, NOBODY, home), preexec_fn=hold_seven, pass_fds=(7,),
                           stdin=session_stdin)
    os.close(session_stdin)
    performer_sid = os.getsid(performer.process.pid)
    performer.press("Menu", 1)
    performer.press("Menu", 1)
    assert performer.count(RUNS) == 2
    runs = lines_of(marks / "m", 2)
    assert len(runs) == 2, "one run per press"
    uid, sid, stdin, blocked, ignored, cwd = runs[0].split()
    assert int(uid) == NOBODY
    assert int(sid) != performer_sid, "the command runs in the performer's session"
    assert stdin == "/dev/null"
    assert signal_set(blocked) == set(), "the command starts with signals blocked"
    # The performer ignores a broken pipe; a pipeline in a command must not.
    assert signal.SIGPIPE not in signal_set(ignored), "the command starts with SIGPIPE ignored"
    assert cwd == str(home)

    # A command that never ends holds nothing up.
    performer.press("XF86HomePage", 2)
    (marks / "m").write_text("")
    start = time.monotonic()
    performer.press("Menu", 1)
    assert len(lines_of(marks / "m")) == 1
    assert time.monotonic() - start < 2, "the next press was held up"

    # Held: one run.
    (marks / "m").write_text("")
    hold(performer, "Menu", 1)
    assert performer.count(RUNS) == 4
    assert len(lines_of(marks / "m")) == 1
    for _ in range(5):
        performer.press("XF86Back", 3)
    children = subprocess.run(["ps", "-o", "pid=,stat=", "--ppid", str(performer.process.pid)],
                              capture_output=True, text=True).stdout
    assert children == "", f"children left (zombies among them?): {children}"
    assert performer.said() == []
    sleeper_pid = int(lines_of(marks / "sleepers")[0])
    try:
        assert sorted(int(fd) for fd in os.listdir(f"/proc/{sleeper_pid}/fd")) == [0, 1, 2]
    finally:
        os.kill(sleeper_pid, 15)

    # A text starting with "-" is a command, not an option of the shell; a
    # carriage return at the end of the line is no part of the command.
    write_actions(f"cmd:-x 2>/dev/null; echo dash >>{marks}/dash\ncmd:echo cr >>{marks}/cr\r\nnon:\n")
    performer.press("Menu", 1)
    performer.press("XF86HomePage", 2)
    assert lines_of(marks / "dash") == ["dash"]
    assert lines_of(marks / "cr") == ["cr"]
    assert not [name for name in os.listdir(marks) if "\r" in name]
    assert performer.stop() == 0


# ---- who may make a button run a command ----------------------------------------
# Everything that can write the file or put another in its place must be root
# or a member of the group of the actions file's folder (kma, as the package
# makes it). Real users: alice is in kma and users, mallory only in users.
# Hotkeys are sent all the same.

def group_id(name):
    return int(subprocess.run(["getent", "group", name], capture_output=True, text=True, check=True)
               .stdout.split(":")[2])


def user_id(name):
    return int(subprocess.run(["id", "-u", name], capture_output=True, text=True, check=True).stdout)


@pytest.fixture
def alice(session, recorder, performers, tmp_path, open_home):
    """kma-buttons run by alice, a member of kma; the file where her
    commands leave their mark."""
    for group in ("kma", "users"):
        subprocess.run(["groupadd", "-f", group], check=True)
    for name, groups in (("alice", ["-G", "kma"]), ("mallory", [])):
        if subprocess.run(["id", name], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "-M", "-N", "-g", "users", *groups, name], check=True)
    home, _ = open_home
    marks = tmp_path / "alice-marks"
    marks.mkdir()
    (tmp_path / "open").mkdir()
    os.chmod(tmp_path / "open", 0o777)
    for path in (marks, home):
        os.chown(path, user_id("alice"), -1)
    shutil.chown("/etc/kma", group="kma")
    os.chmod("/etc/kma", 0o2775)
    performer = performers(env=user_env(session, tmp_path), path=reachable(tmp_path, user_id("alice")),
                           through=as_user("alice", "users", home, init_groups=True))
    return performer, marks / "trusted"


def set_up(setup, trusted):
    """A case's set-up in the shell; mallory_writes: what mallory writes
    where the file lets her."""
    subprocess.run(["bash", "-c", 'mallory_writes() { printf "cmd:echo mallory >>%s\\nkey:a\\nnon:\\n" "$1" | '
                    'setpriv --reuid=mallory --regid=users --init-groups sh -c \'cat >"$1"\' sh "$2"; }; '
                    f'mallory() {{ mallory_writes {trusted} {ACTIONS}; }}; ' + setup.replace("mallory_writes", "mallory")],
                   check=True)


def judged(performer, before, message, trusted):
    """Button 1's command judged at the last press: run where no message is
    expected (its mark waited for), else refused (the log says no run was
    given, so none will come)."""
    if message is None:
        assert performer.count(RUNS) == before + 1
        return lines_of(trusted) == ["ran"]
    assert performer.count(RUNS) == before
    return not trusted.exists()


def trust_cases(work):
    a = ACTIONS
    outside = f"the group {group_id('kma')} of /etc/kma"
    return [
        # set-up (shell, with mallory_writes) | message (None: the command runs)
        (f"chown alice:kma {a}; chmod 664 {a}", None),
        (f"chown alice:users {a}; chmod 664 {a}; mallory_writes",
         f"{a} is writable by its group {group_id('users')}, not only by {outside}"),
        (f"chown root:users {a}; chmod 664 {a}; mallory_writes",
         f"{a} is writable by its group {group_id('users')}, not only by {outside}"),
        (f"chown alice:users {a}; chmod 644 {a}", None),
        (f"chown mallory:kma {a}", f"{a} belongs to user {user_id('mallory')}, who is not in {outside}"),
        (f"chmod 666 {a}", f"{a} is writable by every user"),
        ("chmod 777 /etc/kma", "/etc/kma is writable by every user"),
        ("chmod 1777 /etc/kma", "/etc/kma is writable by every user"),
        (f"setfacl -m u:mallory:rw {a}", f"{a} is writable by users outside {outside} (ACL)"),
        (f"setfacl -m u:alice:rw {a}", None),
        ("setfacl -m g:users:rwx /etc/kma", f"/etc/kma is writable by users outside {outside} (ACL)"),
        (f"setfacl -m u:mallory:r {a}", None),
        (f"mv {a} {work}/open/actions && ln -s {work}/open/actions {a}", f"{work}/open is writable by every user"),
        (f"chmod 1777 {work}/open; mv {a} {work}/open/actions && ln -s {work}/open/actions {a}",
         f"{work}/open is writable by every user"),
        (f"mkdir -p {work}/kept && chmod 755 {work}/kept && mv {a} {work}/kept/actions && "
         f"ln -s ../../{work}/kept/actions {a}", None),
    ]


def test_who_may_run_a_command(recorder, alice, tmp_path):
    performer, trusted = alice
    for setup, message in trust_cases(tmp_path):
        for path in (ACTIONS, tmp_path / "open" / "actions", tmp_path / "kept" / "actions", trusted):
            if os.path.lexists(path):
                os.remove(path)
        write_actions(f"cmd:echo ran >>{trusted}\nkey:a\nnon:\n")
        shutil.chown(ACTIONS, "root", "kma")
        os.chmod(ACTIONS, 0o644)
        shutil.chown("/etc/kma", group="kma")
        os.chmod("/etc/kma", 0o2775)
        os.chmod(tmp_path / "open", 0o777)
        subprocess.run(["setfacl", "-b", "/etc/kma"], check=True)
        set_up(setup, trusted)
        said = len(performer.said())
        runs = performer.count(RUNS)
        performer.press("Menu", 1)
        performer.press("XF86HomePage", 2)
        assert judged(performer, runs, message, trusted), setup
        assert performer.said()[said:] == ([f"kma-buttons: button 1: command not run: {message}"] if message else []), \
            setup
        assert recorder.take(2) == ["press a", "release a"], setup


def test_judged_again_when_what_it_rests_on_changes(recorder, alice):
    """What a press read is kept for the next press only while nothing it
    rests on has changed: the folder's mode alone, or the group's members
    alone, changed between two presses, is judged at the second."""
    performer, trusted = alice
    write_actions(f"cmd:echo ran >>{trusted}\nkey:a\nnon:\n")
    shutil.chown(ACTIONS, "alice", "kma")
    os.chmod(ACTIONS, 0o664)
    outside = f"the group {group_id('kma')} of /etc/kma"
    steps = [
        ("a trusted file, pressed once", None, None),
        ("pressed again, nothing changed", None, None),
        ("then the folder's mode alone changed", ["chmod", "2777", "/etc/kma"], "/etc/kma is writable by every user"),
        ("the folder's mode put back", ["chmod", "2775", "/etc/kma"], None),
        ("then its owner taken out of the group", ["gpasswd", "-d", "alice", "kma"],
         f"{ACTIONS} belongs to user {user_id('alice')}, who is not in {outside}"),
        ("its owner back in the group", ["gpasswd", "-a", "alice", "kma"], None),
    ]
    for what, change, message in steps:
        if change:
            subprocess.run(change, check=True, capture_output=True)
        if trusted.exists():
            trusted.unlink()
        said = len(performer.said())
        runs = performer.count(RUNS)
        performer.press("Menu", 1)
        assert judged(performer, runs, message, trusted), what
        assert performer.said()[said:] == ([f"kma-buttons: button 1: command not run: {message}"] if message else []), \
            what
    assert performer.stop() == 0


def test_as_root_no_command(recorder, performers, session, tmp_path):
    mark = tmp_path / "m"
    write_actions(f"cmd:echo ran >>{mark}\ncmd:true\ncmd:true\n")
    performer = performers(env=session)
    performer.press("Menu", 1)
    assert performer.said() == ["kma-buttons: button 1: commands are never run as root"]
    assert performer.count(RUNS) == 0
    assert not mark.exists()
    assert performer.stop() == 0


# ---- the X server going away ends it quietly -----------------------------------

def test_x_server_gone(buses, performers, tmp_path):
    server = subprocess.Popen(["Xvfb", ":7", "-nolock", "-nolisten", "tcp"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        env = dict(buses, DISPLAY=":7", HOME=str(tmp_path))
        deadline = time.monotonic() + 30
        while subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode != 0:
            assert time.monotonic() < deadline, "Xvfb :7 did not start"
            time.sleep(0.05)
        write_actions("key:a\nkey:b\nkey:c\n")
        performer = performers(env=env)
        # A request being written when the server goes must end it through
        # the lost connection's handler (0, keys put back), not kill it.
        assert signal.SIGPIPE in signals_ignored(performer.process.pid)
    finally:
        server.terminate()
        server.wait(10)
    assert performer.ended() == 0
    assert performer.said() == []

"""kma-buttons beside Xfce's real settings daemon: xfsettingsd with its
settings store xfconfd on the test's session bus and Debian's stock
keyboard shortcuts, a fresh account. The daemon grabs its shortcuts' keys
first, as when a session starts, and one stock default (HomePage, the web
browser) sits on touch button 2's key.

Every wait is for the event: kma-buttons' own log (--verbose), a call the
notification service logs, a name on the bus. What the settings daemon and
its store keep (a shortcut, a key it holds) is asked again until it holds."""
import os
import signal
import subprocess
import time

import pytest

from conftest import TOUCH_KEYS, program, wait_until, write_actions, xdotool

STOCK = "exo-open --launch WebBrowser"
HERE = os.path.dirname(os.path.abspath(__file__))
NOTIFIER = os.path.join(HERE, "..", "lib", "late_notifier.py")
TAKEN = "kma-buttons: button 2: key XF86HomePage is already taken by another program"
WAITS = "kma-buttons: button 2: key XF86HomePage waits for Xfce's settings daemon to let it go"


def shortcut(env, path):
    return subprocess.run(["xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", path], capture_output=True,
                          text=True, env=env, timeout=30).stdout.strip()


def set_shortcut(env, path, command):
    subprocess.run(["xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", path, "-n", "-t", "string", "-s", command],
                   env=env, check=True, timeout=30)


def every_shortcut(env):
    listed = subprocess.run(["xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-lv"], capture_output=True, text=True,
                            env=env, check=True, timeout=30).stdout
    return sorted(" ".join(line.split()) for line in listed.splitlines())


def held_by_another(env, key):
    """Whether another client holds the key (a grab of our own fails); a
    look that cannot tell fails the test."""
    looked = subprocess.run([program("key-recorder"), "--try-grab", key], env=env, capture_output=True, text=True,
                            timeout=30)
    if looked.returncode not in (0, 1):
        pytest.fail(f"cannot tell whether {key} is held: {looked.stderr.strip()}")
    return looked.returncode == 0




class SettingsDaemon:
    """xfsettingsd of a first login: it copies the stock shortcuts into the
    user's own and grabs their keys."""

    def __init__(self, env, daemons):
        self.env = env
        self._daemons = daemons
        self.start()

    def start(self):
        # Its debug lines (what it loaded, what it grabbed) are what a
        # failed wait for it shows.
        self.daemon = self._daemons(["xfsettingsd", "--disable-wm-check"], dict(self.env, XFSETTINGSD_DEBUG="1"))
        wait_until("xfsettingsd makes the shortcuts", lambda: shortcut(self.env, "/commands/custom/HomePage"))

    def holds(self, key):
        wait_until(f"xfsettingsd holds {key}", lambda: held_by_another(self.env, key), why=self.state)

    def lets_go(self, key):
        wait_until(f"xfsettingsd lets {key} go", lambda: not held_by_another(self.env, key), why=self.state)

    def state(self):
        status = self.daemon.process.poll()
        self.daemon.count("")
        said = "\n".join(self.daemon.lines[-30:])
        return (f"xfsettingsd {'runs' if status is None else f'ended with status {status}'}; "
                f"/commands/custom/HomePage is {shortcut(self.env, '/commands/custom/HomePage')!r}; its last words:\n{said}")


@pytest.fixture
def settings_daemon(session, daemons):
    write_actions("key:a\nkey:b\nkey:c\n")
    settings = SettingsDaemon(session, daemons)
    settings.holds("XF86HomePage")
    return settings


def notified(service, button):
    return service.summaries().count(f"Touch button {button} is off")


def press_all(performer, expected_buttons):
    """The three touch keys pressed; the press path sees only those whose
    button acts."""
    for button, key in enumerate(TOUCH_KEYS, 1):
        if button in expected_buttons:
            performer.press(key, button)
        else:
            xdotool(performer.process_env, "key", key)


def test_the_stock_default_gives_way(session, settings_daemon, recorder, performers):
    assert shortcut(session, "/commands/custom/HomePage") == STOCK
    before = every_shortcut(session)
    performer = performers(env=session)
    # The key ours in the same step that says so; what it says comes after
    # the step's line in the log.
    performer.wait_for(r"give-way: grab 1 => took 2 from: ")
    performer.wait_for(r"^kma-buttons: button 2: key XF86HomePage was Xfce's stock shortcut")
    assert performer.said() == [
        f"kma-buttons: button 2: key XF86HomePage was Xfce's stock shortcut for \"{STOCK}\"; removed from the "
        "keyboard shortcuts, the touch button takes it"]
    press_all(performer, (1, 2, 3))
    assert recorder.take(6) == ["press a", "release a", "press b", "release b", "press c", "release c"]
    assert shortcut(session, "/commands/custom/HomePage") == ""
    assert shortcut(session, "/commands/default/HomePage") == STOCK, "the stock default itself stays"
    assert sorted(set(before) - set(every_shortcut(session))) == [f"/commands/custom/HomePage {STOCK}"]
    assert set(every_shortcut(session)) <= set(before), "another shortcut changed"
    assert performer.stop() == 0


def test_the_users_own_shortcut_is_respected(session, settings_daemon, notifications, recorder, performers,
                                             tmp_path):
    """Bound in the keyboard settings to a command of the user's: the daemon
    takes the key again, the button stands down and says so once, also as a
    desktop notification."""
    own = tmp_path / "own-shortcut"
    # Let go first, so that the key held again is held for the new command.
    subprocess.run(["xfconf-query", "-c", "xfce4-keyboard-shortcuts", "-p", "/commands/custom/HomePage", "-r"],
                   env=session, check=True, timeout=30)
    settings_daemon.lets_go("XF86HomePage")
    set_shortcut(session, "/commands/custom/HomePage", f"touch {own}")
    settings_daemon.holds("XF86HomePage")
    performer = performers(env=session)
    performer.wait_for(r"give-way: .* => stands down 2 for: ")
    performer.wait_for(r"^kma-buttons: button 2: .* the touch button stands down$")
    assert performer.said() == [f'kma-buttons: button 2: key XF86HomePage is bound to "touch {own}" in the keyboard '
                                "shortcuts; the touch button stands down"]
    notifications.wait_for(1)
    press_all(performer, (1, 3))
    assert recorder.take(4) == ["press a", "release a", "press c", "release c"]
    wait_until("the user's shortcut runs", own.exists)
    assert shortcut(session, "/commands/custom/HomePage") == f"touch {own}"
    assert performer.stop() == 0
    assert performer.count(r"=> .*\bnotify 2: ") == 1
    assert notified(notifications, 2) == 1


def test_every_key_the_users(session, settings_daemon, notifications, tmp_path):
    """All three buttons stand down, each said in a notification before
    the program ends with nothing to do."""
    commands = {}
    for name, key in (("Menu", "Menu"), ("HomePage", "XF86HomePage"), ("Back", "XF86Back")):
        commands[key] = f"touch {tmp_path}/{name}-shortcut"
        set_shortcut(session, f"/commands/custom/{name}", commands[key])
        settings_daemon.holds(key)
    ended = subprocess.run([program("kma-buttons")], capture_output=True, text=True, env=session, timeout=60)
    assert ended.returncode == 1
    assert ended.stderr.splitlines() == [
        *(f'kma-buttons: button {b}: key {key} is bound to "{commands[key]}" in the keyboard shortcuts; the touch '
          "button stands down" for b, key in enumerate(TOUCH_KEYS, 1)),
        "kma-buttons: none of the touch-button keys could be grabbed"]
    # It ended once each was answered: the service has taken all three.
    assert sorted(summary for summary, _ in notifications.wait_for(3)) == [
        f"Touch button {b} is off" for b in (1, 2, 3)]


# ---- a notification service that needs a moment --------------------------------
# At login the bus starts the service for kma-buttons, alone or while the
# session starts its own at the same moment (one of the two leaves); a
# service owns its name a moment before it answers.

@pytest.fixture
def late_bus(tmp_path):
    """A session bus whose service file for the notifications comes before
    the installed one (the first found is the one started): the late
    notifier, logging to tmp_path/notified. Its environment."""
    services = tmp_path / "services"
    services.mkdir()
    (services / "org.freedesktop.Notifications.service").write_text(
        f"[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/python3 {NOTIFIER} {tmp_path}/notified\n")
    config = tmp_path / "bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir={tmp_path}</listen>
  <servicedir>{services}</servicedir>
  <standard_session_servicedirs/>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
""")
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={write_end}"],
                           pass_fds=(write_end,), stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        address = said.readline().strip()
    yield address
    # A service the bus started is not our child: ended by the id it wrote.
    pids = tmp_path / "notified.pid"
    for pid in pids.read_text().split() if pids.exists() else ():
        try:
            os.kill(int(pid), signal.SIGTERM)
        except ProcessLookupError:
            pass
    bus.terminate()
    bus.wait(10)


@pytest.fixture
def late_session(session, late_bus):
    """The session on that bus (its settings store started there when
    asked)."""
    write_actions("key:a\nkey:b\nkey:c\n")
    return dict(session, DBUS_SESSION_BUS_ADDRESS=late_bus)


def ask_notifier(env):
    """A round trip to whichever service holds the name: it has taken every
    call sent before once it answers."""
    subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.Notifications", "-o",
                    "/org/freedesktop/Notifications", "-m", "org.freedesktop.Notifications.GetServerInformation"],
                   env=env, capture_output=True, timeout=30)


@pytest.mark.parametrize("also_by_the_session", [False, True], ids=["by_the_bus", "by_the_bus_and_the_session"])
def test_a_notification_service_that_needs_a_moment(late_session, recorder, performers, daemons, tmp_path,
                                                    also_by_the_session):
    env = late_session
    own = f"touch {tmp_path}/own-shortcut && echo '<b>a</b> & b'"
    SettingsDaemon(env, daemons)
    set_shortcut(env, "/commands/custom/HomePage", own)
    wait_until("xfsettingsd holds XF86HomePage", lambda: held_by_another(env, "XF86HomePage"))
    if also_by_the_session:
        daemons(["/usr/bin/python3", NOTIFIER, f"{tmp_path}/notified"], env)
    performer = performers(env=env)
    performer.wait_for(r"give-way: .* => stands down 2 for: ")
    log = tmp_path / "notified"
    wait_until("notified", lambda: log.exists() and log.read_text())
    assert performer.stop() == 0
    ask_notifier(env)
    assert log.read_text().splitlines() == ["Touch button 2 is off"], "notified once"
    assert (tmp_path / "notified.shown").read_text().splitlines() == [
        f'Its key XF86HomePage runs "{own}", a shortcut set in the keyboard settings. Remove that shortcut there and '
        "log in again to use the touch button."]
    assert performer.said() == [f'kma-buttons: button 2: key XF86HomePage is bound to "{own}" in the keyboard '
                                "shortcuts; the touch button stands down"]


def test_a_notification_service_that_never_answers(late_session, recorder, performers, daemons, tmp_path):
    """The other buttons act meanwhile, and a stop ends the program at once."""
    env = late_session
    SettingsDaemon(env, daemons)
    set_shortcut(env, "/commands/custom/HomePage", f"touch {tmp_path}/own-shortcut")
    wait_until("xfsettingsd holds XF86HomePage", lambda: held_by_another(env, "XF86HomePage"))
    daemons(["/usr/bin/python3", NOTIFIER, f"{tmp_path}/notified", "never"], env)
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.Notifications"], env=env,
                   check=True, timeout=60)
    performer = performers(env=env)
    asked = tmp_path / "notified.asked"
    wait_until("the silent service is asked", lambda: asked.exists() and "GetCapabilities" in asked.read_text())
    press_all(performer, (1, 3))
    assert recorder.take(4) == ["press a", "release a", "press c", "release c"]
    start = time.monotonic()
    assert performer.stop() == 0
    assert time.monotonic() - start < 1


# ---- a stock shortcut's key held by another program -------------------------------
# Only the settings daemon gives up a key when its shortcut goes: with the key
# held by another program, the user's stock shortcut stays.

@pytest.fixture
def held_elsewhere(session, settings_daemon, daemons):
    """The stock shortcut on HomePage, its key held by another program, not
    by the settings daemon (which came second)."""
    settings_daemon.daemon.stop()
    grabber = daemons([program("key-recorder"), "--grab", "XF86HomePage"], session, both=True)
    grabber.wait_for("^grabbed$")
    return settings_daemon


def test_no_settings_daemon_key_held_elsewhere(session, held_elsewhere, performers):
    performer = performers(env=session)
    # The give-way tries for half a minute before it says so.
    performer.wait_for("XF86HomePage is already taken", timeout=90)
    assert performer.said() == [TAKEN]
    assert shortcut(session, "/commands/custom/HomePage") == STOCK
    assert performer.stop() == 0


@pytest.fixture
def daemon_second(session, held_elsewhere):
    """The settings daemon runs again, after the other program took the key:
    the shortcut, removed in the hope it lets the key go, comes back."""
    held_elsewhere.start()
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.xfce.SettingsDaemon"], env=session,
                   check=True, timeout=60)
    return held_elsewhere


def test_settings_daemon_second_key_held_elsewhere(session, daemon_second, performers):
    performer = performers(env=session)
    performer.wait_for("XF86HomePage is already taken", timeout=90)
    # The wait is said once, after the quick tries.
    assert performer.said() == [WAITS, TAKEN]
    assert shortcut(session, "/commands/custom/HomePage") == STOCK
    assert performer.stop() == 0


def test_a_stop_while_the_key_waits(session, daemon_second, performers):
    """A logout during that wait: the shortcut removed in the hope the
    daemon lets the key go is back before kma-buttons ends, and the next
    start finds it as before."""
    performer = performers(env=session)
    performer.wait_for(r"give-way: removed 1 => ")
    assert shortcut(session, "/commands/custom/HomePage") == ""
    start = time.monotonic()
    assert performer.stop() == 0
    assert time.monotonic() - start < 1
    assert shortcut(session, "/commands/custom/HomePage") == STOCK
    again = performers(env=session)
    again.wait_for("XF86HomePage is already taken", timeout=90)
    assert again.said() == [WAITS, TAKEN]
    assert shortcut(session, "/commands/custom/HomePage") == STOCK


def test_the_x_server_gone_while_the_key_waits(session, daemon_second, performers, x_server_process):
    """The session's end from the X server's side, in the middle of the
    wait: the shortcut is back all the same, and the program ends quietly."""
    performer = performers(env=session)
    performer.wait_for(r"give-way: removed 1 => ")
    assert shortcut(session, "/commands/custom/HomePage") == ""
    server, _ = x_server_process
    server.terminate()
    server.wait(10)
    assert performer.ended() == 0
    assert performer.said() == []
    assert shortcut(session, "/commands/custom/HomePage") == STOCK

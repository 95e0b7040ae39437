"""kma-autorotate as it runs in the session: on an X server that really
turns its output (Xephyr as display :0), with the real settings store on the
session bus, a private system bus carrying a stand-in of the sensor service
(python-dbusmock's template for it, which answers like the real one and
lets a test set the orientation at once, "undefined" included),
python-dbusmock's notification service, the sandbox's sudo stand-in (or one
of a test's own) and, as the display setup script, a recorder of the
rotation each keep finds the panel in.

Every wait is for the event: the program's own log (--verbose: each event
it heard and the actions it gave, in its tables' words), a call the
stand-ins log, a name on the bus. A check that nothing happens reads the
decision itself, since nothing can follow it but through an action it
names; where a locked program hears nothing at all, the check waits three
times as long as hearing an orientation took in the same test. What
another program keeps (the settings store, the X server's rotation, a touch
screen's matrix) is asked again until it holds."""
import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import Daemon, Notifications, panel_rotation, program, signals_ignored, wait_until

POLICY = r"kma-autorotate-DEBUG: \d\d:\d\d:\d\d\.\d\d\d: policy: "
SCRIPT_REFUSED = ("kma-autorotate: the display setup script did not keep the rotation for the next start: "
                  "sudo: a password is required")
REFUSAL = "Not Authorized: org.freedesktop.PolicyKit1 was not provided"
IDENTITY = "1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000"
TOUCH = "Goodix Capacitive TouchScreen XTEST pointer"
ORACLE = "Oracle Pen XTEST pointer"


def run(env, *words, check=False):
    return subprocess.run(list(words), capture_output=True, text=True, env=env, timeout=60, check=check).stdout.strip()


def command(env, *words):
    """kma-autorotate's answer to a command (--status, --lock...)."""
    return run(env, program("kma-autorotate"), *words)


def setting(env, path):
    return run(env, "xfconf-query", "-c", "kma", "-p", path)


def stored_rotation(env):
    return run(env, "xfconf-query", "-c", "displays", "-p", "/Default/DSI-1/Rotation")


def turn_by_hand(env, rotation):
    """A turn another program makes (kma, xrandr)."""
    output = run(env, "xrandr", "--query").split("\n")
    name = next(line.split()[0] for line in output if line.split()[1:2] == ["connected"])
    subprocess.run(["xrandr", "--output", name, "--rotate", rotation], env=env, check=True, timeout=30,
                   capture_output=True)




class SensorStandIn:
    """python-dbusmock's sensor service on the test's system bus, the device
    held as orientation; its log of the calls it took."""

    def __init__(self, env, daemons, orientation):
        self.env = env
        parameters = json.dumps({"has_accelerometer": True, "accelerometer_orientation": orientation})
        self.log = daemons(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "iio-sensors-proxy",
                            "-p", parameters], env, both=True)
        wait_until("the sensor stand-in", lambda: subprocess.run(
            self._call("org.freedesktop.DBus.Properties.Get", "net.hadess.SensorProxy", "HasAccelerometer"),
            env=env, capture_output=True, timeout=30).returncode == 0)

    @staticmethod
    def _call(method, *args):
        return ["gdbus", "call", "--system", "-d", "net.hadess.SensorProxy", "-o", "/net/hadess/SensorProxy", "-m",
                method, "--", *args]

    def call(self, method, *args):
        return run(self.env, *self._call(method, *args), check=True)

    def orient(self, orientation):
        self.call("org.freedesktop.DBus.Mock.SetInternalProperty", "net.hadess.SensorProxy",
                  "AccelerometerOrientation", f"<'{orientation}'>")

    def owners(self):
        return self.call("org.freedesktop.DBus.Mock.GetInternalProperty", "AccelerometerOwners").count("':")

    def calls(self, method):
        return self.log.count(rf"^\d+\.\d+ {method}$")

    def refuse_claims(self, first=""):
        """ClaimAccelerometer refused, as by a service that asks polkit for a
        session it does not count as active; first: Python run before."""
        self.call("org.freedesktop.DBus.Mock.AddMethod", "net.hadess.SensorProxy", "ClaimAccelerometer", "", "",
                  f"{first}raise dbus.exceptions.DBusException('{REFUSAL}', "
                  "name='org.freedesktop.DBus.Error.AccessDenied')")

    def stop(self):
        self.log.stop()


class Autorotate:
    """kma-autorotate, its log on."""

    def __init__(self, env, daemons, **more_env):
        self.env = dict(env, **more_env)
        self.daemon = daemons([program("kma-autorotate"), "--verbose"], self.env)
        self.process = self.daemon.process

    def decisions(self, pattern):
        return self.daemon.count(f"{POLICY}({pattern})")

    def awaits(self, pattern, count=None):
        """Until it has decided so (count times in all; once more by default)."""
        self.daemon.wait_for_count(f"{POLICY}({pattern})", count or 1, timeout=20)

    def last(self, pattern):
        lines = [line for line in self.daemon.lines if re.search(f"{POLICY}({pattern})", line)]
        return lines[-1].split("policy: ", 1)[1] if lines else None

    def said(self):
        self.daemon._take_new()
        return [line for line in self.daemon.lines if "-DEBUG: " not in line]

    def stop(self):
        return self.daemon.stop()

    def stops_promptly(self):
        start = time.monotonic()
        assert self.stop() == 0
        assert time.monotonic() - start < 1, "SIGTERM took a second or more"


def settle(heard):
    """Three times as long as hearing an orientation took, a tenth of a
    second at least."""
    time.sleep(max(3 * heard, 0.1))


def heard(program_, sensor, orientation, pattern):
    """The time from telling the stand-in an orientation to the program's
    decision on it."""
    began = time.monotonic()
    before = program_.decisions(pattern)
    sensor.orient(orientation)
    program_.awaits(pattern, before + 1)
    return time.monotonic() - began


@pytest.fixture
def start(turning_session, daemons):
    """Starts kma-autorotate in the session (more environment as words)."""
    return lambda **more: Autorotate(turning_session, daemons, **more)


@pytest.fixture
def sensor(turning_session, daemons):
    """Puts the sensor stand-in on the system bus, the device held so."""
    return lambda orientation="normal": SensorStandIn(turning_session, daemons, orientation)


@pytest.fixture
def shown(turning_session, daemons):
    return Notifications(turning_session, daemons)


def following(start, sensor, orientation="normal", **more):
    """The stand-in with the device held so, and the program following it:
    the orientation read once the claim was answered."""
    stand_in = sensor(orientation)
    autorotate = start(**more)
    autorotate.awaits(r"read \w+ =>")
    return autorotate, stand_in


# ---- no sensor service yet ------------------------------------------------------------

def test_no_sensor_service_waits_quietly(turning_session, start):
    autorotate = start()
    autorotate.awaits(r"settings 0 0 => .*status no accelerometer")
    assert autorotate.process.poll() is None
    assert autorotate.said() == []
    assert command(turning_session, "--status") == "no accelerometer"
    second = subprocess.run([program("kma-autorotate")], capture_output=True, text=True, env=turning_session,
                            timeout=30)
    assert (second.stderr.strip(), second.returncode) == ("kma-autorotate: already running on this display", 0)


# ---- touch follows the panel ----------------------------------------------------------

def matrix(env, device):
    for line in run(env, "xinput", "list-props", device).splitlines():
        if "Coordinate Transformation Matrix" in line:
            return "".join(line.split(":", 1)[1].split())
    return None


def oracle(env):
    """The matrix xinput's own map-to-output gives now."""
    output = next(line.split()[0] for line in run(env, "xrandr", "--query").splitlines()
                  if line.split()[1:2] == ["connected"])
    subprocess.run(["xinput", "map-to-output", ORACLE, output], env=env, check=True, timeout=30)
    return matrix(env, ORACLE)


@pytest.fixture
def devices(turning_session):
    """Touch screen, touchpad, mouse and an oracle pen, made while the
    program runs (XInput 2 master devices)."""
    def make():
        made = subprocess.Popen([os.environ["INPUT_DEVICES"], "Goodix Capacitive TouchScreen", "Synaptics TouchPad",
                                 "Logitech Mouse", "Oracle Pen"], env=turning_session, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        assert made.stdout.readline().strip() == "ready"
        processes.append(made)
    processes = []
    yield make
    for made in processes:
        made.stdin.close()
        made.wait(10)


@pytest.mark.xephyr("-screen", "720x1280", "-screen", "800x600", "+xinerama")
def test_touch_follows_the_panel(turning_session, start, sensor, devices, keeps):
    env = turning_session
    autorotate = start()
    autorotate.awaits(r"settings 0 0 =>")
    devices()
    wait_until("a touch screen that appears is mapped", lambda: matrix(env, TOUCH) == oracle(env))
    assert oracle(env) != IDENTITY, "the panel's output is as wide as the screen"
    assert matrix(env, "Synaptics TouchPad XTEST pointer") == IDENTITY, "a touchpad is never mapped"
    assert matrix(env, "Logitech Mouse XTEST pointer") == IDENTITY, "a mouse is not mapped"
    sensor("left-up")
    autorotate.awaits(r"kept ok =>")
    wait_until("touch follows the turned panel", lambda: matrix(env, TOUCH) == oracle(env))
    # Turns made by another program, one after another: within a second of
    # each, the touch screen holds the matrix xinput gives for the panel then.
    for rotation in ("left", "normal", "left", "left", "inverted", "normal", "right", "inverted", "right", "normal"):
        turn_by_hand(env, rotation)
        wait_until(f"turned by xrandr to {rotation}: touch mapped as xinput maps it",
                   lambda: matrix(env, TOUCH) == oracle(env), timeout=1)


# ---- following the sensor -------------------------------------------------------------

def test_a_service_that_appears_is_followed(turning_session, start, sensor, keeps):
    autorotate = start()
    autorotate.awaits(r"settings 0 0 =>")
    stand_in = sensor("left-up")
    # The turn and its keep done: nothing else was decided for it.
    autorotate.awaits(r"kept ok =>")
    assert keeps() == ["left"], "the current orientation at once"
    assert stand_in.owners() == 1
    wait_until("the profile in the settings store", lambda: stored_rotation(turning_session) == "90")
    assert command(turning_session, "--status") == "following the accelerometer"


@pytest.mark.parametrize("held_first,orientation,rotation,angle", [
    ("normal", "right-up", "right", "270"),
    ("normal", "bottom-up", "inverted", "180"),
    ("left-up", "normal", "normal", "0"),
    ("normal", "left-up", "left", "90"),
], ids=["right_up", "bottom_up", "normal", "left_up"])
def test_each_orientation_held(turning_session, start, sensor, keeps, held_first, orientation, rotation, angle):
    """The panel turns, the display setup script keeps its rotation, the
    profile stores its angle."""
    autorotate, stand_in = following(start, sensor, held_first)
    if held_first != "normal":
        autorotate.awaits(r"kept ok =>")
    before = len(keeps())
    autorotate_keeps = autorotate.decisions("kept ok =>")
    stand_in.orient(orientation)
    autorotate.awaits(r"kept ok =>", autorotate_keeps + 1)
    wait_until("the profile's angle", lambda: stored_rotation(turning_session) == angle)
    assert keeps()[before:] == [rotation]
    assert panel_rotation(turning_session) == rotation
    # The daemon ignores a broken pipe; the script it starts must not.
    assert signal.SIGPIPE in signals_ignored(autorotate.process.pid)
    assert all(signal.SIGPIPE not in ignored for ignored in keeps.ignored()), keeps.ignored()


def test_lying_flat_turns_nothing(turning_session, start, sensor, keeps):
    autorotate, stand_in = following(start, sensor, "left-up")
    autorotate.awaits(r"kept ok =>")
    before = len(keeps())
    flat = autorotate.decisions(r"orient flat")
    stand_in.orient("undefined")
    autorotate.awaits(r"orient flat", flat + 1)
    assert autorotate.last(r"orient flat") == "orient flat =>", "something decided"
    assert keeps()[before:] == []
    assert panel_rotation(turning_session) == "left"


def test_a_quick_wave_turns_once(start, sensor, keeps):
    """Two orientations, the second as soon as the first is heard, within
    its half-second hold: one turn, to the last."""
    autorotate, stand_in = following(start, sensor)
    holds = autorotate.decisions(r"hold => turn")
    stand_in.orient("right-up")
    autorotate.awaits(r"orient 270 => hold 500")
    stand_in.orient("bottom-up")
    autorotate.awaits(r"kept ok =>")
    assert keeps() == ["inverted"]
    assert autorotate.decisions(r"hold => turn") - holds == 1


def test_an_offset_for_a_sensor_mounted_turned(turning_session, start, sensor, keeps):
    """Applied at once, then to each turn."""
    autorotate, stand_in = following(start, sensor, "bottom-up")
    autorotate.awaits(r"kept ok =>")
    subprocess.run(["xfconf-query", "-c", "kma", "-p", "/autorotate/offset", "-n", "-t", "int", "-s", "90"],
                   env=turning_session, check=True)
    autorotate.awaits(r"kept ok =>", 2)
    assert keeps()[1:] == ["right"], "offset 90: bottom-up turns right"
    stand_in.orient("normal")
    autorotate.awaits(r"kept ok =>", 3)
    assert keeps()[2:] == ["left"], "offset 90: normal turns left"


# ---- the lock ----------------------------------------------------------------------------

def test_the_lock(turning_session, start, sensor, keeps, shown):
    env = turning_session
    autorotate, stand_in = following(start, sensor)
    hearing = heard(autorotate, stand_in, "undefined", r"orient flat")
    assert command(env, "--lock") == "locked"
    assert setting(env, "/autorotate/locked") == "true"
    autorotate.awaits(r"lock 1 =>")
    assert stand_in.owners() == 1, "locked: the accelerometer let go (the device's orientation unknown)"
    holds = autorotate.decisions(r"hold 500")
    stand_in.orient("right-up")
    settle(hearing)
    assert autorotate.decisions(r"hold 500") == holds, "locked: an orientation decided on"
    assert keeps() == []
    assert [s for s, _ in shown.wait_for(1)] == ["Rotation locked"]
    assert command(env, "--status") == "locked"
    assert command(env, "--unlock") == "following the accelerometer"
    autorotate.awaits(r"kept ok =>")
    assert keeps() == ["right"], "unlocked: the current orientation at once"
    assert stand_in.owners() == 1
    assert [s for s, _ in shown.wait_for(2)] == ["Rotation locked", "Rotation unlocked"]
    assert (command(env, "--toggle-lock"), command(env, "--toggle-lock")) == ("locked", "following the accelerometer")
    # The unlock is said once the claim is answered.
    assert [s for s, _ in shown.wait_for(4)][2:] == ["Rotation locked", "Rotation unlocked"]


def test_a_turn_by_hand_locks_and_its_undo_unlocks(turning_session, start, sensor, keeps, shown):
    env = turning_session
    autorotate, stand_in = following(start, sensor)
    hearing = heard(autorotate, stand_in, "undefined", r"orient flat")
    turn_by_hand(env, "inverted")
    wait_until("a turn by hand: locked", lambda: setting(env, "/autorotate/locked") == "true")
    assert [s for s, _ in shown.wait_for(1)] == ["Rotation locked"]
    holds = autorotate.decisions(r"hold 500")
    stand_in.orient("right-up")
    settle(hearing)
    assert autorotate.decisions(r"hold 500") == holds, "a turn by hand: the orientation decided on"
    assert (keeps(), panel_rotation(env)) == ([], "inverted"), "the sensor still turns the panel"
    # Taken back (kma's Revert, or its question's ten seconds): an undone
    # turn is no choice to keep, so the panel follows the device again.
    turn_by_hand(env, "normal")
    wait_until("the turn by hand taken back: unlocked", lambda: setting(env, "/autorotate/locked") == "false")
    autorotate.awaits(r"kept ok =>")
    assert keeps() == ["right"]
    assert [s for s, _ in shown.wait_for(2)] == ["Rotation locked", "Rotation unlocked"]
    assert panel_rotation(env) == "right"


def test_a_turn_by_hand_then_the_users_lock_stays(turning_session, start, sensor, keeps, shown):
    """Locked by a turn by hand, then by the user with --lock (the stored
    value does not change): the lock is the user's, and turning back does
    not lift it."""
    env = turning_session
    autorotate, _ = following(start, sensor)
    turn_by_hand(env, "inverted")
    shown.wait_for(1)
    assert (setting(env, "/autorotate/locked"), command(env, "--lock")) == ("true", "locked")
    seen = autorotate.decisions(r"screen 0 =>")
    turn_by_hand(env, "normal")
    autorotate.awaits(r"screen 0 =>", seen + 1)
    assert (setting(env, "/autorotate/locked"), command(env, "--status"), keeps()) == ("true", "locked", [])
    assert [s for s, _ in shown.shown()] == ["Rotation locked"], "an unlock said"


# ---- the service goes and comes back -----------------------------------------------------

def test_the_service_goes_and_comes_back(turning_session, start, sensor, keeps, shown):
    env = turning_session
    autorotate, stand_in = following(start, sensor)
    stand_in.stop()
    autorotate.awaits(r"vanished =>")
    assert autorotate.process.poll() is None
    assert command(env, "--status") == "no accelerometer"
    # Not following the sensor, a turn by hand has no lock to set: nothing
    # is stored, nothing said.
    seen = autorotate.decisions(r"screen 90 =>")
    turn_by_hand(env, "left")
    autorotate.awaits(r"screen 90 =>", seen + 1)
    assert autorotate.last(r"screen 90 =>") == "screen 90 =>"
    assert setting(env, "/autorotate/locked") in ("", "false")
    assert shown.shown() == []
    sensor("normal")
    autorotate.awaits(r"kept ok =>")
    assert keeps() == ["normal"], "service back: follows at once"


def test_sigterm_releases_the_accelerometer_first(start, sensor):
    autorotate, stand_in = following(start, sensor)
    assert stand_in.calls("ReleaseAccelerometer") == 0
    assert autorotate.stop() == 0
    stand_in.log.wait_for_count(r"^\d+\.\d+ ReleaseAccelerometer$", 1)
    assert autorotate.said() == []


# ---- nothing waits on the desktop ----------------------------------------------------------

@pytest.fixture
def own_sudo(tmp_path):
    """A sudo of the test's own, first on the PATH; the environment
    words for it."""
    folder = tmp_path / "sudo"
    folder.mkdir()

    def put(script):
        (folder / "sudo").write_text("#!/bin/sh\n" + script)
        os.chmod(folder / "sudo", 0o755)
        return {"PATH": f"{folder}:{os.environ['PATH']}"}
    return put


def test_a_sudo_that_would_ask(turning_session, start, sensor, own_sudo):
    """Where the sudo rule does not match, -n makes sudo refuse at once: the
    panel turns all the same, said once, when the keep first fails."""
    path = own_sudo('if [ "$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi\n'
                    "printf '[sudo] password: ' >&2\nexec sleep 60\n")
    autorotate, stand_in = following(start, sensor, "left-up", **path)
    autorotate.awaits(r"kept failed => keep failed")
    wait_until("said", autorotate.said)
    assert autorotate.said() == [SCRIPT_REFUSED]
    assert panel_rotation(turning_session) == "left"
    assert stand_in.owners() == 1
    autorotate.stops_promptly()


def test_a_script_that_has_not_answered(turning_session, start, sensor, own_sudo):
    """A slow device, a hung call: the program still follows the lock and
    stops at once."""
    path = own_sudo("exec sleep 60\n")
    autorotate, stand_in = following(start, sensor, **path)
    wait_until("claimed", lambda: stand_in.owners() == 1)
    stand_in.orient("right-up")
    autorotate.awaits(r"screen 270 ours =>")
    command(turning_session, "--lock")
    autorotate.awaits(r"lock 1 => .*notify locked")
    autorotate.stops_promptly()


@pytest.fixture
def slow_sudo(own_sudo, tmp_path):
    """A sudo that takes two seconds, as on the emulated device; its calls
    in a file."""
    calls = tmp_path / "sudo-calls"
    path = own_sudo(f'echo "$*" >>{calls}\nsleep 2\n[ "$1" = -n ] && shift\nexec env "$@"\n')
    return path, calls


def test_turns_that_overlap(turning_session, start, sensor, keeps, shown, slow_sudo):
    """The device turned left-up and back upright while the first keep
    runs: both turns made at once, ours, nothing locks, one more keep after
    the first, and what is kept is where the panel ends."""
    env = turning_session
    path, calls = slow_sudo
    autorotate, stand_in = following(start, sensor, **path)
    stand_in.orient("left-up")
    wait_until("the keep started", calls.exists)
    assert panel_rotation(env) == "left", "the panel turned at once"
    stand_in.orient("normal")
    wait_until("the profile upright", lambda: stored_rotation(env) == "0")
    assert panel_rotation(env) == "normal"
    wait_until("two keeps", lambda: calls.read_text().count("--keep") == 2 and len(keeps()) == 2, timeout=15)
    assert keeps()[-1] == "normal"
    assert setting(env, "/autorotate/locked") in ("", "false")
    assert (shown.shown(), autorotate.said()) == ([], [])


def test_a_turn_by_hand_in_the_tail_of_ours(turning_session, start, sensor, keeps, slow_sudo):
    """kma's turn lands while the keep of the sensor's turn still runs: the
    user's turn stays and locks, the keep keeps the user's rotation, never
    the sensor's; an unlock with the device still held left turns to it."""
    env = turning_session
    path, calls = slow_sudo
    autorotate, stand_in = following(start, sensor, **path)
    stand_in.orient("left-up")
    wait_until("the keep started", calls.exists)
    turn_by_hand(env, "inverted")
    wait_until("locked", lambda: setting(env, "/autorotate/locked") == "true")
    assert panel_rotation(env) == "inverted"
    wait_until("the user's rotation kept", lambda: keeps()[-1:] == ["inverted"])
    assert keeps() == ["inverted"]
    assert command(env, "--unlock") == "following the accelerometer"
    wait_until("unlocked: the panel turns to the device", lambda: panel_rotation(env) == "left")


def test_a_turn_by_hand_taken_back_to_before_ours(turning_session, start, sensor, slow_sudo):
    """Taken back to where the panel lay before the sensor's turn (kma
    reverting to what it read when its toggle was touched, before our turn
    landed): following the device again."""
    env = turning_session
    path, _ = slow_sudo
    autorotate, stand_in = following(start, sensor, **path)
    stand_in.orient("left-up")
    wait_until("the profile turned", lambda: stored_rotation(env) == "90")
    turn_by_hand(env, "inverted")
    wait_until("locked", lambda: setting(env, "/autorotate/locked") == "true")
    turn_by_hand(env, "normal")
    wait_until("unlocked", lambda: setting(env, "/autorotate/locked") == "false")
    wait_until("the panel follows the device again", lambda: panel_rotation(env) == "left")
    autorotate.stops_promptly()


def test_a_sudo_refusing_once(turning_session, start, sensor, keeps, own_sudo, tmp_path):
    """A rule installed meanwhile, a slow authentication service: the keep
    is said once and tried again; the panel turned at once."""
    once = tmp_path / "refused-once"
    path = own_sudo(f'if [ ! -e {once} ]; then : >{once}; echo "sudo: a password is required" >&2; exit 1; fi\n'
                    '[ "$1" = -n ] && shift\nexec env "$@"\n')
    autorotate, stand_in = following(start, sensor, **path)
    stand_in.orient("left-up")
    wait_until("kept", lambda: keeps() == ["left"])
    assert panel_rotation(turning_session) == "left"
    assert autorotate.said() == [SCRIPT_REFUSED]
    assert setting(turning_session, "/autorotate/locked") in ("", "false")
    autorotate.stops_promptly()


# ---- in the session's language ------------------------------------------------------------

@pytest.mark.skipif(not os.environ.get("LOCPATH"), reason="no compiled locales (LOCPATH)")
def test_in_german(turning_session, start, sensor, shown):
    """The notifications speak it; --status's words, for scripts, stay
    English."""
    german = {"LANG": "de_DE.UTF-8", "LC_ALL": "", "LANGUAGE": ""}
    autorotate, stand_in = following(start, sensor, **german)
    command(turning_session, "--lock")
    assert shown.wait_for(1) == [("Drehung gesperrt", "")]
    assert command(dict(turning_session, **german), "--unlock") == "following the accelerometer"
    assert shown.wait_for(2)[1] == ("Drehung entsperrt", "folgt dem Beschleunigungssensor")


# ---- a sensor service that refuses the claim ----------------------------------------------

def test_a_refused_claim(turning_session, start, sensor, shown):
    """As one that asks polkit does for a session it does not count as
    active: said once, plainly, never a quiet "no accelerometer"; asked
    again at an unlock, which says what the service answered."""
    env = turning_session
    stand_in = sensor("normal")
    stand_in.refuse_claims()
    autorotate = start()
    assert shown.wait_for(1) == [("Rotation does not follow the device",
                                  f"The sensor service refused the accelerometer: {REFUSAL}")]
    wait_until("said", autorotate.said)
    assert autorotate.decisions(r"refused ") == 1
    assert autorotate.said() == [f"kma-autorotate: the sensor service refused the accelerometer: {REFUSAL}"]
    assert command(env, "--status") == f"accelerometer refused: {REFUSAL}"
    assert command(env, "--lock") == "locked"
    assert command(env, "--unlock") == f"accelerometer refused: {REFUSAL}"
    assert shown.wait_for(3)[1:] == [("Rotation locked", ""),
                                     ("Rotation unlocked", f"The sensor service refused the accelerometer: {REFUSAL}")]
    assert stand_in.calls("ClaimAccelerometer") == 2, "\n".join(stand_in.log.lines)
    stand_in.stop()
    wait_until("then the service gone", lambda: command(env, "--status") == "no accelerometer")
    assert autorotate.stop() == 0
    assert command(env, "--status") == "not running"


def test_a_claim_on_its_way_then_refused(turning_session, start, sensor):
    """A sensor service slow to ask polkit: --status waits for the running
    program's own word, never guesses "following" from the accelerometer
    alone."""
    stand_in = sensor("normal")
    stand_in.refuse_claims(first="import time; time.sleep(2); ")
    start()
    stand_in.log.wait_for(r"^\d+\.\d+ ClaimAccelerometer$")
    assert command(turning_session, "--status") == f"accelerometer refused: {REFUSAL}"


# ---- the X server ends in the middle of a step ----------------------------------------------

GRABBER = """
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XGrabServer(ctypes.c_void_p(d))
x.XSync(ctypes.c_void_p(d), 0)
print("grabbed", flush=True)
sys.stdin.read()
"""


def test_the_x_server_gone_mid_step(turning_session, turning_x_process, start, sensor, daemons):
    """The session's end: it ends too, with 0, releasing the accelerometer
    first. Another client holds the server grabbed, so the turn the program
    has decided on waits inside its first request, and the server goes
    then."""
    autorotate, stand_in = following(start, sensor)
    grabber = subprocess.Popen(["/usr/bin/python3", "-c", GRABBER], env=turning_session, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        assert grabber.stdout.readline().strip() == "grabbed"
        stand_in.orient("left-up")
        autorotate.awaits(r"hold => turn 90")
        server, _ = turning_x_process
        server.terminate()
        assert autorotate.process.wait(30) == 0
    finally:
        grabber.kill()
        grabber.wait()
    stand_in.log.wait_for(r"^\d+\.\d+ ReleaseAccelerometer$")
    assert stand_in.calls("ReleaseAccelerometer") == 1

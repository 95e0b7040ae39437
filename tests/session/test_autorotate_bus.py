"""kma-autorotate on the session bus: its object's properties as the
program follows the device, the lock and unlock by its methods, the
changes announced, a caller that goes away in the middle of its call, a
call while a turn waits on the X server. The session is test_autorotate.py's:
an X server that turns, the sensor service's stand-in, the settings store.

Every wait is for the event: the program's decision in its log, the
answer to a call, the signal the bus carries."""
import os
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest
from gi.repository import Gio, GLib

from conftest import panel_rotation
from test_autorotate import GRABBER, REFUSAL, command, following, setting, turn_by_hand, wait_until

# Pulled in for the tests here: the session's fixtures.
from test_autorotate import sensor, shown, start  # noqa: F401

NAME = "org.quorvel.Autorotate"
PATH = "/org/quorvel/Autorotate"
INTERFACE = "org.quorvel.Autorotate"
HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTION = os.path.join(HERE, "..", "..", "data", "org.quorvel.Autorotate.xml")


def connect(env):
    return Gio.DBusConnection.new_for_address_sync(
        env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def properties(env):
    reply = connect(env).call_sync(NAME, PATH, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", (INTERFACE,)), None, Gio.DBusCallFlags.NO_AUTO_START, 5000,
                                   None)
    return reply.unpack()[0]


def call(env, method, timeout_ms=20000):
    """A method of the object; its answer, or the D-Bus error's name."""
    try:
        reply = connect(env).call_sync(NAME, PATH, INTERFACE, method, None, GLib.VariantType("(s)"),
                                       Gio.DBusCallFlags.NO_AUTO_START, timeout_ms, None)
    except GLib.Error as error:
        return Gio.DBusError.get_remote_error(error) or error.message
    return reply.unpack()[0]


def caller(env, method):
    """gdbus calling the method, in the background."""
    return subprocess.Popen(["gdbus", "call", "--session", "-d", NAME, "-o", PATH, "-m", f"{INTERFACE}.{method}"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_name(env):
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", NAME], env=env, check=True, timeout=60)


def test_the_interface_as_described(turning_session, start, sensor):
    """The running object has exactly the interface its installed
    description gives."""
    following(start, sensor)
    wait_for_name(turning_session)
    running = subprocess.run(["gdbus", "introspect", "--session", "-d", NAME, "-o", PATH, "--xml"],
                             capture_output=True, text=True, env=turning_session, check=True).stdout

    def members(xml):
        node = ElementTree.fromstring(xml)
        interface = node.find(f"interface[@name='{INTERFACE}']")
        assert interface is not None
        return sorted((child.tag, child.get("name"), child.get("type"), child.get("access"))
                      for child in interface if child.tag in ("property", "method", "signal"))

    with open(DESCRIPTION) as f:
        assert members(running) == members(f.read())


def test_the_properties_as_it_follows(turning_session, start, sensor, keeps):
    autorotate, stand_in = following(start, sensor)
    wait_for_name(turning_session)
    assert properties(turning_session) == {
        "Locked": False, "LockedBy": "", "State": "following the accelerometer", "DeviceOrientation": "normal",
        "PanelRotation": "normal"}
    stand_in.orient("left-up")
    autorotate.awaits(r"kept ok =>")
    now = properties(turning_session)
    assert (now["DeviceOrientation"], now["PanelRotation"]) == ("left", "left")
    stand_in.orient("undefined")
    autorotate.awaits(r"orient flat =>")
    assert properties(turning_session)["DeviceOrientation"] == "flat"


def test_lock_and_unlock_by_its_methods(turning_session, start, sensor, shown):
    autorotate, stand_in = following(start, sensor)
    wait_for_name(turning_session)
    assert call(turning_session, "Lock") == "locked"
    now = properties(turning_session)
    assert (now["Locked"], now["LockedBy"], now["State"], now["DeviceOrientation"]) == (True, "user", "locked",
                                                                                        "normal")
    assert setting(turning_session, "/autorotate/locked") == "true"
    assert stand_in.owners() == 1, "locked: the accelerometer let go"
    assert call(turning_session, "Unlock") == "following the accelerometer"
    assert properties(turning_session)["Locked"] is False
    assert command(turning_session, "--status") == "following the accelerometer"
    assert [s for s, _ in shown.wait_for(2)] == ["Rotation locked", "Rotation unlocked"]


def test_a_turn_by_hand_shown_and_made_the_users(turning_session, start, sensor):
    autorotate, _ = following(start, sensor)
    wait_for_name(turning_session)
    turn_by_hand(turning_session, "inverted")
    wait_until("locked by the turn", lambda: properties(turning_session)["Locked"])
    now = properties(turning_session)
    assert (now["LockedBy"], now["PanelRotation"]) == ("turn-by-hand", "inverted")
    assert call(turning_session, "Lock") == "locked"
    assert properties(turning_session)["LockedBy"] == "user"


def test_changes_announced(turning_session, start, sensor, daemons):
    """PropertiesChanged carries what changed, as it changes."""
    autorotate, stand_in = following(start, sensor)
    wait_for_name(turning_session)
    monitor = daemons(["gdbus", "monitor", "--session", "-d", NAME, "-o", PATH], turning_session, both=True)
    # The monitor is listening once it has named the object's owner.
    monitor.wait_for(r"The name .* is owned by")
    stand_in.orient("left-up")
    autorotate.awaits(r"kept ok =>")
    line = monitor.wait_for(r"PropertiesChanged .*'PanelRotation': <'left'>")
    assert "'Locked'" not in line, "an unchanged property announced"
    assert call(turning_session, "Lock") == "locked"
    line = monitor.wait_for(r"PropertiesChanged .*'Locked': <true>")
    assert "'LockedBy': <'user'>" in line and "'State': <'locked'>" in line


# TurnToDevice, row by row: how the rotation is locked ("" not at all,
# "user" by Lock, "hand" by a turn by hand to inverted, "refused" locked at
# start with the sensor service refusing the claim), how the device is then
# held, the call's answer (the panel's rotation, or the error's name), and
# the panel and the lock's origin after it.
NOT_LOCKED = "org.quorvel.Autorotate.Error.NotLocked"
NO_ORIENTATION = "org.quorvel.Autorotate.Error.NoOrientation"
TURN_TO_DEVICE = [
    ("following", "", "left-up", NOT_LOCKED, "left", ""),
    ("held_as_the_panel_lies", "user", "normal", "normal", "normal", "user"),
    ("held_left_up", "user", "left-up", "left", "left", "user"),
    ("held_bottom_up", "user", "bottom-up", "inverted", "inverted", "user"),
    ("lying_flat", "user", "undefined", NO_ORIENTATION, "normal", "user"),
    ("locked_by_a_turn_by_hand", "hand", "right-up", "right", "right", "user"),
    ("the_claim_refused", "refused", "left-up", NO_ORIENTATION, "normal", "user"),
]


@pytest.mark.parametrize("lock, held, answer, panel, locked_by", [row[1:] for row in TURN_TO_DEVICE],
                         ids=[row[0] for row in TURN_TO_DEVICE])
def test_turn_to_device(turning_session, start, sensor, keeps, daemons, lock, held, answer, panel, locked_by):
    env = turning_session
    if lock == "refused":
        subprocess.run(["xfconf-query", "-c", "kma", "-p", "/autorotate/locked", "-n", "-t", "bool", "-s", "true"],
                       env=env, check=True)
        stand_in = sensor("normal")
        stand_in.refuse_claims()
        autorotate = start()
        autorotate.awaits(r"refused ")
    else:
        autorotate, stand_in = following(start, sensor)
    wait_for_name(env)
    if lock == "user":
        assert call(env, "Lock") == "locked"
    elif lock == "hand":
        turn_by_hand(env, "inverted")
        wait_until("locked by the turn", lambda: properties(env)["LockedBy"] == "turn-by-hand")
    monitor = daemons(["gdbus", "monitor", "--session", "-d", NAME, "-o", PATH], env, both=True)
    monitor.wait_for(r"The name .* is owned by")
    stand_in.orient(held)
    if lock in ("user", "hand"):
        # Locked, the device is read all the same.
        seen = "flat" if held == "undefined" else panel
        wait_until("the device read", lambda: properties(env)["DeviceOrientation"] == seen)
    elif lock == "":
        autorotate.awaits(r"orient 90 => hold")
    turns = autorotate.decisions(r"to device => turn")
    assert call(env, "TurnToDevice") == answer
    if lock == "":
        autorotate.awaits(r"kept ok =>")
    now = properties(env)
    assert (now["PanelRotation"], now["LockedBy"]) == (panel, locked_by)
    assert panel_rotation(env) == panel
    turned = answer not in (NOT_LOCKED, NO_ORIENTATION) and answer != ("inverted" if lock == "hand" else "normal")
    assert autorotate.decisions(r"to device => turn") == turns + turned
    if turned:
        # Ours, announced and kept for the next start; the lock stays.
        monitor.wait_for(f"PropertiesChanged .*'PanelRotation': <'{panel}'>")
        autorotate.awaits(r"kept ok =>")
        assert keeps()[-1] == panel
        assert now["Locked"] is True and setting(env, "/autorotate/locked") == "true"


def test_a_caller_that_goes_away_mid_call(turning_session, start, sensor):
    """Its answer goes nowhere; the program goes on and answers the next
    caller."""
    subprocess.run(["xfconf-query", "-c", "kma", "-p", "/autorotate/locked", "-n", "-t", "bool", "-s", "true"],
                   env=turning_session, check=True)
    stand_in = sensor("normal")
    # A claim answered two seconds later, refused.
    stand_in.refuse_claims(first="import time; time.sleep(2); ")
    autorotate = start()
    autorotate.awaits(r"settings 1 0 =>")
    wait_for_name(turning_session)
    gone = caller(turning_session, "Unlock")
    autorotate.awaits(r"lock 0 =>")
    gone.kill()
    gone.wait()
    # The refusal after the unlock (one while locked is not said).
    autorotate.awaits(r"refused .* => say refused")
    assert autorotate.process.poll() is None
    assert call(turning_session, "Lock") == "locked"
    assert properties(turning_session)["State"] == "locked"
    assert autorotate.said() == [f"kma-autorotate: the sensor service refused the accelerometer: {REFUSAL}"]


def test_a_call_while_a_turn_waits_on_the_x_server(turning_session, start, sensor):
    """The turn the program decided on waits inside its first request (the
    server held grabbed by another client); a Lock meanwhile is answered
    once the turn is done, the turn made, the lock the user's."""
    autorotate, stand_in = following(start, sensor)
    wait_for_name(turning_session)
    grabber = subprocess.Popen(["/usr/bin/python3", "-c", GRABBER], env=turning_session, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        assert grabber.stdout.readline().strip() == "grabbed"
        stand_in.orient("left-up")
        autorotate.awaits(r"hold => turn 90")
        locking = caller(turning_session, "Lock")
    finally:
        grabber.stdin.close()
        grabber.wait(10)
    out, _ = locking.communicate(timeout=30)
    assert (locking.returncode, out.strip()) == (0, "('locked',)")
    autorotate.awaits(r"turned ok =>")
    now = properties(turning_session)
    assert (now["Locked"], now["LockedBy"], now["PanelRotation"]) == (True, "user", "left")
    assert panel_rotation(turning_session) == "left"


def test_without_an_instance_the_commands_say_so(turning_session):
    assert command(turning_session, "--status") == "not running"
    assert command(turning_session, "--lock") == "locked"
    assert setting(turning_session, "/autorotate/locked") == "true"
    assert command(turning_session, "--unlock") == "not running"

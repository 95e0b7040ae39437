"""kma-autorotate with Debian's real sensor service: iio-sensor-proxy on the
test's system bus, reading a simulated accelerometer (an IIO device in a
umockdev testbed, as the service's own tests simulate one), the real
settings store on the session bus, an X server that really turns its
output, the sandbox's stand-in for sudo and, as the display setup script,
a recorder of the rotation each keep finds the panel in. The service polls
its sensor every 0.7 s, so each case takes a second or two; the quick cases
("undefined", a wave) are in test_autorotate.py.

Every wait is for the event itself: a line of the program's log (what it
heard and what it decided, --verbose), of the service's, a name on the
bus. Where a check is that nothing happens, it waits three times as long
as the same thing took to happen earlier in the same test."""
import re
import subprocess
import time

import pytest

from conftest import HELD, panel_rotation, program, wait_until

POLICY = r"kma-autorotate-DEBUG: \d\d:\d\d:\d\d\.\d\d\d: policy: "
TURN = POLICY + r".*=> .*\bturn \d+"


def stored_rotation(env):
    return subprocess.run(["xfconf-query", "-c", "displays", "-p", "/Default/DSI-1/Rotation"], capture_output=True,
                          text=True, env=env, timeout=30).stdout.strip()


def command(env, *words):
    return subprocess.run([program("kma-autorotate"), *words], capture_output=True, text=True, env=env,
                          timeout=60).stdout.strip()




@pytest.fixture
def following(turning_session, sensor_service, keeps, daemons):
    """kma-autorotate started with the device lying as the panel lies
    (normal): it claims the accelerometer and reads the orientation."""
    daemon = daemons([program("kma-autorotate"), "--verbose"], turning_session)
    # The orientation known: read at the claim, or told by the service once
    # it has polled the sensor.
    daemon.wait_for(POLICY + r"(read|orient) 0 =>$")
    return daemon


def test_claimed_at_start_nothing_to_turn(turning_session, sensor_service, following, keeps):
    assert sensor_service.claims() == 1
    # The first orientation read is the panel's: nothing decided on it.
    assert following.count(TURN) == 0
    assert command(turning_session, "--status") == "following the accelerometer"
    assert keeps() == []


@pytest.mark.parametrize("held", ["left-up", "bottom-up", "right-up", "normal"])
def test_each_orientation_turns_the_panel(held, turning_session, accelerometer, sensor_service, following, keeps):
    raw, rotation, angle = HELD[held]
    if held == "normal":
        # Turned away first, to be turned back.
        accelerometer.tilt(*HELD["left-up"][0])
        following.wait_for(POLICY + r"screen 90 ours =>")
        following.wait_for_count(POLICY + r"kept ok =>", 1)
    accelerometer.tilt(*raw)
    following.wait_for(POLICY + rf"orient {angle} => hold 500")
    assert sensor_service.orientation() == f"(<'{held}'>,)"
    following.wait_for(POLICY + rf"screen {angle} ours =>")
    following.wait_for_count(POLICY + r"kept ok =>", 2 if held == "normal" else 1)
    assert keeps()[-1] == rotation, "\n".join(following.lines)
    assert panel_rotation(turning_session) == rotation
    wait_until("the profile in the settings store", lambda: stored_rotation(turning_session) == str(angle))


def test_locked_the_device_still_read_and_unlocking_follows(turning_session, accelerometer, sensor_service,
                                                            following, keeps):
    """Locked, the accelerometer stays claimed: each reading is heard and
    nothing turns; the unlock turns the panel to the device at once."""
    accelerometer.tilt(*HELD["bottom-up"][0])
    following.wait_for(POLICY + r"kept ok =>")
    claimed, released = sensor_service.claims(), sensor_service.releases()
    assert command(turning_session, "--lock") == "locked"
    following.wait_for(POLICY + r"lock 1 =>")
    accelerometer.tilt(*HELD["left-up"][0])
    following.wait_for(POLICY + r"orient 90 =>\s*$")
    assert following.count(TURN) == 1
    assert panel_rotation(turning_session) == "inverted"

    assert command(turning_session, "--unlock") == "following the accelerometer"
    following.wait_for(POLICY + r"lock 0 => turn 90")
    following.wait_for_count(POLICY + r"kept ok =>", 2)
    assert (sensor_service.claims(), sensor_service.releases()) == (claimed, released), "claimed throughout"
    assert keeps() == ["inverted", "left"]
    assert panel_rotation(turning_session) == "left"


def test_the_service_going_and_coming_back(turning_session, accelerometer, sensor_service, following, keeps):
    sensor_service.stop()
    following.wait_for(POLICY + r"vanished =>")
    assert following.process.poll() is None
    assert command(turning_session, "--status") == "no accelerometer"
    accelerometer.tilt(*HELD["bottom-up"][0])
    sensor_service.start()
    # Claimed again and followed at once.
    following.wait_for(POLICY + r"(read|orient) 180 => turn 180")
    following.wait_for(POLICY + r"kept ok =>")
    assert keeps() == ["inverted"]


def test_a_stop_releases_the_accelerometer(turning_session, sensor_service, following):
    released = sensor_service.releases()
    assert following.stop() == 0
    # Sent before it ended; the service says so once it has handled it.
    sensor_service.log.wait_for_count(r"refcounting method 'ReleaseAccelerometer'", released + 1)
    said = [l for l in following.lines if "-DEBUG: " not in l]
    assert said == []


def test_an_inactive_session_is_refused(turning_session, sensor_service, polkit, daemons):
    if polkit is None:
        pytest.skip("this sensor service asks no polkit authority (before Debian 13)")
    polkit([])
    daemon = daemons([program("kma-autorotate"), "--verbose"], turning_session)
    event = daemon.wait_for(POLICY + r"refused .*=> ")
    why = re.search(r"refused (.*?) =>", event).group(1)
    assert command(turning_session, "--status") == f"accelerometer refused: {why}"
    assert daemon.stop() == 0
    said = [l for l in daemon.lines if "-DEBUG: " not in l]
    assert said == [f"kma-autorotate: the sensor service refused the accelerometer: {why}"]

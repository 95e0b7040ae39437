"""The rotation lock's button in a real Xfce panel, as a person meets it:
xfce4-panel started on the session's X server with the button added the
way an image maker adds it (a panel configuration under the session's
XDG_CONFIG_DIRS, taken over at the panel's first start), its module run by
the panel's wrapper, kma-autorotate beside it with the sensor service's
stand-in (test_autorotate.py's session). The button is read and clicked
through AT-SPI (its name, its description, which is its tooltip, its
states) and the pointer; its menu is the panel's own.

Every wait is for the event: the button's words as AT-SPI reads them, the
plugin's and the program's own log lines."""
import os
import pathlib
import re
import signal
import subprocess
import sys
import time
import types

import pytest
from gi.repository import GLib

from conftest import _ended, panel_rotation, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import widget_at  # noqa: E402
from test_autorotate import REFUSAL, command, following, turn_by_hand

# Pulled in for the tests here: the session's fixtures.
from test_autorotate import sensor, start  # noqa: F401

FOLLOWING = "Rotation follows the device"
LOCKED = "Rotation locked"
LOCKED_BY_TURN = "Rotation locked by a turn by hand; turning the screen back unlocks it"
NO_ACCELEROMETER = "No accelerometer: the rotation cannot follow the device"
REFUSED = f"The sensor service refused the accelerometer: {REFUSAL}"
NOT_RUNNING = "Automatic rotation is not running"
WAITING = "Waiting for the sensor service"
WORDS = (FOLLOWING, LOCKED, LOCKED_BY_TURN, NO_ACCELEROMETER, REFUSED, NOT_RUNNING, WAITING)

# The panel as an image maker sets it up: by default the button first, the
# panel's own clock and a launcher beside it, one row along the top.
def panel_configuration(plugins=("kma-rotation-lock", "clock", "launcher"), mode=0, size=36, rows=1):
    """MODE: the panel's own (0 horizontal, 1 vertical, 2 a deskbar); SIZE:
    the thickness of each of its rows, in pixels; ROWS: how many rows its
    plugins share."""
    ids = "".join(f'        <value type="int" value="{n}"/>\n' for n in range(1, len(plugins) + 1))
    named = "".join(f'    <property name="plugin-{n}" type="string" value="{name}"/>\n'
                    for n, name in enumerate(plugins, 1))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="mode" type="uint" value="{mode}"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="nrows" type="uint" value="{rows}"/>
      <property name="plugin-ids" type="array">
{ids}      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
{named}  </property>
</channel>
"""


# The plugin's log line for what it shows: the look, the icon, the words.
SHOWN = re.compile(r"kma-rotation-lock-DEBUG: (\d\d):(\d\d):(\d\d\.\d\d\d): shown: ([^:]+): (\S+): (.*)$")
# The plugin's log line for its size: the button's side, its icon's, the
# panel's thickness and its rows.
MEASURED = re.compile(r"kma-rotation-lock-DEBUG: [\d:.]+: measured: (\d+) px square, its icon (\d+) px "
                      r"\(the panel (\d+) px, (\d+) rows\)$")
# kma-autorotate's log line for a step of its policy, with its time.
STEP = r"kma-autorotate-DEBUG: (\d\d):(\d\d):(\d\d\.\d\d\d): policy: "


def seconds(hours, minutes, rest):
    return int(hours) * 3600 + int(minutes) * 60 + float(rest)


class PlugObject:
    """An object of a plug's accessible, asked on the accessibility bus: as
    much of pyatspi's face as the tests here use."""

    def __init__(self, bus, name, path, atspi):
        self.bus, self.address, self.path, self.atspi = bus, name, path, atspi

    def _ask(self, interface, method, arguments=None):
        return widget_at.ask(self.bus, self.address, self.path, interface, method, arguments)

    def _property(self, name):
        return self._ask("org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (widget_at.ACCESSIBLE, name)))[0]

    @property
    def name(self):
        return self._property("Name")

    @property
    def description(self):
        return self._property("Description")

    def getRole(self):
        return self._ask(widget_at.ACCESSIBLE, "GetRole")[0]

    def getState(self):
        words = self._ask(widget_at.ACCESSIBLE, "GetState")[0]
        return PlugStates(words)

    def children(self):
        return [PlugObject(self.bus, name, path, self.atspi)
                for name, path in self._ask(widget_at.ACCESSIBLE, "GetChildren")[0]]

    def queryComponent(self):
        return self

    def getExtents(self, coords):
        x, y, width, height = self._ask("org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (int(coords),)))[0]
        return types.SimpleNamespace(x=x, y=y, width=width, height=height)


class PlugStates:
    def __init__(self, words):
        self.words = words

    def contains(self, state):
        n = int(state)
        return bool(self.words[n // 32] >> (n % 32) & 1)


def plug_objects(bus, pid, atspi):
    """Every object showing in the plugs of process PID."""
    pending = [PlugObject(bus, name, path, atspi) for name, path in widget_at.plug_addresses(pid)]
    while pending:
        node = pending.pop(0)
        for child in node.children():
            if child.getState().contains(atspi.STATE_SHOWING):
                yield child
                pending.append(child)


class Panel:
    """xfce4-panel with the button; the button read through AT-SPI."""

    def __init__(self, env, daemons, words=()):
        self.env = env
        self.words = words
        # AT-SPI on this session's buses and display, its registry running
        # before the panel starts, as a session starts it.
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"], DISPLAY=env["DISPLAY"])
        os.environ.pop("NO_AT_BRIDGE", None)
        import pyatspi
        self.atspi = pyatspi
        pyatspi.Registry.getDesktop(0).childCount
        self.bus = widget_at.accessibility_bus()
        # The buttons are read from their wrappers' plugs (buttons()). Where
        # none shows within 5 s (it is there within a second otherwise), the
        # panel is started again, as a person would, up to three times. (Not
        # with xfce4-panel --restart: the panel it starts is nobody's to end,
        # and it forgets --disable-wm-check and waits for a window manager.)
        said = []
        for attempt in range(3):
            # Its plugins' log (GLib's debug messages) comes on standard output.
            self.daemon = daemons(["xfce4-panel", "--disable-wm-check"], env, both=True)
            if self._appears(5 if attempt == 0 else 20):
                return
            self.daemon._take_new()
            said += [f"-- start {attempt + 1}:"] + self.daemon.lines[-15:]
            self._end_panel()
        pytest.fail("no button in the panel's plugs in three starts; the panel said:\n" + "\n".join(said))

    def wrappers(self):
        """The wrappers the panel started for its plugins: their process ids."""
        panel = self.daemon.process.pid
        wrappers = []
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == panel:
                wrappers.append(int(stat.parent.name))
        return wrappers

    def _end_panel(self):
        """The panel ended, and the wrappers it started for its plugins."""
        wrappers = self.wrappers()
        _ended(self.daemon.process)
        for pid in wrappers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def _appears(self, timeout):
        deadline = time.monotonic() + timeout
        while self.button() is None:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def _walk(self, node):
        for child in node:
            if child is None or not child.getState().contains(self.atspi.STATE_SHOWING):
                continue
            yield child
            yield from self._walk(child)

    def _controls(self, app_name):
        for app in self.atspi.Registry.getDesktop(0):
            if app is not None and app.name == app_name:
                yield from self._walk(app)

    def buttons(self):
        """The buttons as AT-SPI shows them now: their role is a toggle,
        their name one of their words (in English, or in the language the
        test names). Each is read from its wrapper's plug (widget_at's
        plug:PID), the wrappers in the order they started: the panel's own
        tree holds a plug's objects only where its socket won the race of
        GTK's embedding, which on a loaded machine it lost in three starts
        of the panel in a row."""
        found = []
        for pid in sorted(self.wrappers()):
            try:
                found += [obj for obj in plug_objects(self.bus, pid, self.atspi)
                          if obj.getRole() == self.atspi.ROLE_TOGGLE_BUTTON and
                          (obj.name in WORDS or obj.name in self.words)]
            except GLib.Error:
                # A wrapper that goes (the panel ended) answers no more.
                continue
        return found

    def button(self):
        """The first button, or None."""
        return next(iter(self.buttons()), None)

    def looks(self):
        """What the button says: (name, tooltip, pressed, sensitive)."""
        b = self.button()
        if b is None:
            return None
        states = b.getState()
        return (b.name, b.description, states.contains(self.atspi.STATE_PRESSED) or
                states.contains(self.atspi.STATE_CHECKED), states.contains(self.atspi.STATE_SENSITIVE))

    def says(self, name, pressed=None, sensitive=True):
        """Until the button says so: its name and tooltip the same words."""
        wanted = lambda now: (now is not None and now[0] == name and now[1] == name and now[3] == sensitive and
                              (pressed is None or now[2] == pressed))
        wait_until(f"the button saying {name!r}", lambda: wanted(self.looks()))

    def shown(self):
        """The plugin's log lines of what it showed: (time, look, icon, words)."""
        self.daemon._take_new()
        found = []
        for line in self.daemon.lines:
            m = SHOWN.search(line)
            if m:
                found.append((seconds(*m.group(1, 2, 3)), m.group(4), m.group(5), m.group(6)))
        return found

    def icon(self):
        assert self.shown(), "\n".join(self.daemon.lines[-30:])
        return self.shown()[-1][2]

    def box(self):
        """The button on the screen: (x, y, width, height); None while the
        panel lays its plugins out again and shows none."""
        button = self.button()
        if button is None:
            return None
        box = button.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def dimensions(self):
        box = self.box()
        return box and box[2:]

    def drawn(self):
        """The width and height of what is drawn in the button (its icon):
        the button's picture with the border of its background's colour
        cut away, the pointer out of the way first."""
        subprocess.run(["xdotool", "mousemove", "400", "400"], env=self.env, check=True, timeout=30)
        # The panel may lay its plugins out once more after a change.
        boxes = []
        wait_until("the button in the panel", lambda: boxes.append(self.box()) or boxes[-1] is not None)
        x, y, width, height = boxes[-1]
        # The panel draws a moment after it changes: two pictures alike.
        last = None
        for _ in range(100):
            now = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                                  "-trim", "-format", "%w %h", "info:-"],
                                 env=self.env, capture_output=True, text=True, timeout=30).stdout
            if now and now == last:
                break
            last = now
            time.sleep(0.1)  # the next look of this wait for two pictures alike
        return tuple(int(n) for n in last.split())

    def measured(self):
        """The plugin's log lines of its size: (side, icon, the panel's
        thickness) in pixels, and the panel's rows."""
        self.daemon._take_new()
        return [tuple(int(n) for n in m.groups()) for m in map(MEASURED.search, self.daemon.lines) if m]

    def click(self, which=1, button=None):
        box = (button or self.button()).queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", str(which)], env=self.env, check=True, timeout=30)

    def menu_items(self):
        """The panel's menu for the button, opened with the pointer's second
        button, as (role, name, checked, sensitive) of its items showing."""
        items = []
        for obj in self._controls("wrapper-2.0"):
            if obj.getRole() in (self.atspi.ROLE_CHECK_MENU_ITEM, self.atspi.ROLE_MENU_ITEM):
                s = obj.getState()
                items.append((obj.getRoleName(), obj.name, s.contains(self.atspi.STATE_CHECKED),
                              s.contains(self.atspi.STATE_SENSITIVE)))
        return items

    def choose(self, name):
        for obj in self._controls("wrapper-2.0"):
            if obj.name == name and obj.getRole() in (self.atspi.ROLE_CHECK_MENU_ITEM, self.atspi.ROLE_MENU_ITEM):
                obj.queryAction().doAction(0)
                return
        pytest.fail(f"no menu item {name!r}")

    def close_menu(self):
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True, timeout=30)
        wait_until("the menu closed", lambda: not self.menu_items())


@pytest.fixture
def panel(turning_session, daemons, tmp_path):
    """The panel, started once the test has set up the rest: a function
    (its configuration, panel_configuration's by default; more environment
    as words: a session's language)."""
    xdg = tmp_path / "xdg"
    (xdg / "xfce4" / "panel").mkdir(parents=True)
    # The icons laid over the theme's folder: its cache made again, as the
    # package's trigger does.
    subprocess.run(["gtk-update-icon-cache", "-f", "-q", "/usr/share/icons/hicolor"], check=True, timeout=60)
    env = dict(turning_session, XDG_CONFIG_DIRS=f"{xdg}:/etc/xdg", XFCE_PANEL_MIGRATE_DEFAULT="1",
               G_MESSAGES_DEBUG="kma-rotation-lock")
    env.pop("NO_AT_BRIDGE", None)

    def started(words=(), configuration=None, **more):
        (xdg / "xfce4" / "panel" / "default.xml").write_text(configuration or panel_configuration())
        return Panel(dict(env, **more), daemons, words)
    return started


# Each state, row by row: how the session is set up, the words the button
# says (name and tooltip), whether it is pressed, whether it can be clicked,
# the icon.
STATES = [
    ("following", FOLLOWING, False, True, "kma-rotation-following-symbolic"),
    ("locked", LOCKED, True, True, "kma-rotation-locked-symbolic"),
    ("no_accelerometer", NO_ACCELEROMETER, False, True, "kma-rotation-no-accelerometer-symbolic"),
    ("refused", REFUSED, False, True, "kma-rotation-refused-symbolic"),
    ("not_running", NOT_RUNNING, False, True, "kma-rotation-not-running-symbolic"),
]


@pytest.mark.parametrize("setup, words, pressed, sensitive, icon", [row for row in STATES],
                         ids=[row[0] for row in STATES])
def test_each_state(turning_session, start, sensor, panel, setup, words, pressed, sensitive, icon):
    if setup in ("following", "locked"):
        following(start, sensor)
        if setup == "locked":
            assert command(turning_session, "--lock") == "locked"
    elif setup == "no_accelerometer":
        start().awaits(r"settings 0 0 =>")
    elif setup == "refused":
        stand_in = sensor("normal")
        stand_in.refuse_claims()
        start().awaits(r"refused ")
    shown = panel()
    shown.says(words, pressed, sensitive)
    assert shown.icon() == icon


def test_a_click_locks_and_unlocks(turning_session, start, sensor, panel):
    """A click locks; the button follows the program's signal within 100
    ms; a second click unlocks."""
    autorotate, _ = following(start, sensor)
    shown = panel()
    shown.says(FOLLOWING, pressed=False)
    shown.click()
    shown.says(LOCKED, pressed=True)
    assert command(turning_session, "--status") == "locked"
    step = autorotate.daemon.wait_for(STEP + r"lock 1 =>")
    decided = seconds(*re.search(STEP, step).group(1, 2, 3))
    when = next(t for t, look, _, _ in shown.shown() if look == "locked")
    assert 0 <= when - decided < 0.1, f"shown {when - decided:.3f} s after the program's step"
    shown.click()
    shown.says(FOLLOWING, pressed=False)
    assert command(turning_session, "--status") == "following the accelerometer"


def kept_picture(env, name):
    """Where QV_SHOTS names a folder (scripts/run shows the session so), the
    screen as X has it, the pointer out of the way first, once two pictures
    in a row are the same (the panel draws a moment after it changes)."""
    folder = os.environ.get("QV_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["xdotool", "mousemove", "400", "400"], env=env, check=True, timeout=30)
    path = os.path.join(folder, f"{name}.png")
    last = None
    for _ in range(100):
        now = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True, timeout=30).stdout
        if now and now == last:
            break
        last = now
        time.sleep(0.1)  # the next look of this wait for two pictures alike
    pathlib.Path(path).write_bytes(last or b"")
    print(f"screenshot: {path}")


def test_the_panel_turned_with_the_device(turning_session, start, sensor, panel):
    """The rotation as a person sees it: the device held left, kma-autorotate
    turns the screen and the panel with its button follows, still saying the
    rotation follows the device; a click locks, and the device held upright
    again then turns nothing."""
    autorotate, stand_in = following(start, sensor)
    shown = panel()
    shown.says(FOLLOWING, pressed=False)
    stand_in.orient("left-up")
    wait_until("the screen turned left", lambda: panel_rotation(turning_session) == "left")
    shown.says(FOLLOWING, pressed=False)
    kept_picture(turning_session, "panel-turned-left")
    shown.click()
    shown.says(LOCKED, pressed=True)
    stand_in.orient("normal")
    autorotate.awaits(r"orient 0 =>")
    assert panel_rotation(turning_session) == "left"
    kept_picture(turning_session, "panel-locked")


def test_a_change_elsewhere_is_shown(turning_session, start, sensor, panel):
    """The lock set by a command, then by a turn by hand, then lifted by
    taking that turn back: the button shows each, as it happens."""
    following(start, sensor)
    shown = panel()
    shown.says(FOLLOWING)
    assert command(turning_session, "--lock") == "locked"
    shown.says(LOCKED, pressed=True)
    assert command(turning_session, "--unlock") == "following the accelerometer"
    shown.says(FOLLOWING, pressed=False)
    turn_by_hand(turning_session, "inverted")
    shown.says(LOCKED_BY_TURN, pressed=True)
    assert shown.icon() == "kma-rotation-locked-symbolic"
    turn_by_hand(turning_session, "normal")
    shown.says(FOLLOWING, pressed=False)


def test_the_menu(turning_session, start, sensor, panel):
    """"Lock rotation" as a check item; "Turn to the device now" only while
    locked with the device held otherwise than the panel lies, and it turns
    the panel without unlocking."""
    autorotate, stand_in = following(start, sensor)
    shown = panel()
    shown.says(FOLLOWING)
    shown.click(3)
    wait_until("the menu", lambda: ("check menu item", "Lock rotation", False, True) in shown.menu_items())
    assert "Turn to the device now" not in [name for _, name, _, _ in shown.menu_items()]
    shown.choose("Lock rotation")
    shown.says(LOCKED, pressed=True)
    wait_until("the menu gone", lambda: not shown.menu_items())

    # Locked, the device turned: the turn is offered.
    stand_in.orient("left-up")
    autorotate.awaits(r"orient 90 =>")
    shown.click(3)
    wait_until("the menu", lambda: ("menu item", "Turn to the device now", False, True) in shown.menu_items())
    assert ("check menu item", "Lock rotation", True, True) in shown.menu_items()
    shown.choose("Turn to the device now")
    autorotate.awaits(r"to device => turn 90")
    wait_until("the panel turned", lambda: panel_rotation(turning_session) == "left")
    shown.says(LOCKED, pressed=True)
    # Lying as the device is held: nothing more to offer.
    shown.click(3)
    wait_until("the menu", lambda: ("check menu item", "Lock rotation", True, True) in shown.menu_items())
    assert "Turn to the device now" not in [name for _, name, _, _ in shown.menu_items()]
    shown.close_menu()


def test_the_program_stopped_and_started_again(turning_session, start, sensor, panel):
    """kma-autorotate gone: the button says so and offers nothing (a click
    changes nothing, its menu's lock cannot be chosen, the panel's own items
    are still there); started again, it follows it at once."""
    autorotate, stand_in = following(start, sensor)
    shown = panel()
    shown.says(FOLLOWING)
    assert autorotate.stop() == 0
    shown.says(NOT_RUNNING, pressed=False)
    shown.click(3)
    wait_until("the menu", lambda: ("check menu item", "Lock rotation", False, False) in shown.menu_items())
    assert "Remove" in [name for _, name, _, _ in shown.menu_items()]
    shown.close_menu()
    looks = len(shown.shown())
    shown.click()
    # The click is answered at once, by showing the same again.
    wait_until("the click answered", lambda: len(shown.shown()) > looks)
    assert shown.looks()[:3] == (NOT_RUNNING, NOT_RUNNING, False)
    assert not [line for line in shown.daemon.lines if "did not do it" in line], "a call that cannot work was made"
    assert command(turning_session, "--status") == "not running"
    start().awaits(r"read \w+ =>")
    shown.says(FOLLOWING, pressed=False)
    assert stand_in.owners() == 1


# The session's language: the button's words, its menu's items.
LANGUAGES = [
    ("de", "de_DE.UTF-8", "Die Drehung folgt dem Gerät", "Drehung sperren"),
    ("ja", "ja_JP.UTF-8", "回転はデバイスに従っています", "回転をロック"),
]


@pytest.mark.parametrize("locale, words, lock_item", [row[1:] for row in LANGUAGES],
                         ids=[row[0] for row in LANGUAGES])
def test_in_the_sessions_language(start, sensor, panel, locale, words, lock_item):
    following(start, sensor)
    shown = panel(words=(words,), LC_ALL=locale, LANG=locale, LANGUAGE="")
    shown.says(words, pressed=False)
    shown.click(3)
    wait_until("the menu", lambda: ("check menu item", lock_item, False, True) in shown.menu_items())
    shown.close_menu()


def test_the_program_started_after_the_panel(turning_session, start, sensor, panel):
    """As at a login, where the panel may come up first: every change after
    kma-autorotate appears is followed too."""
    shown = panel()
    shown.says(NOT_RUNNING)
    stand_in = sensor("normal")
    autorotate = start()
    shown.says(FOLLOWING, pressed=False)
    assert command(turning_session, "--lock") == "locked"
    shown.says(LOCKED, pressed=True)
    stand_in.orient("left-up")
    autorotate.awaits(r"orient 90 =>")
    assert command(turning_session, "--unlock") == "following the accelerometer"
    shown.says(FOLLOWING, pressed=False)


def test_several_buttons_in_one_panel(turning_session, start, sensor, panel):
    """A panel may hold the button more than once: each follows the program
    on its own, and a click on one is shown on both. Each is read from its
    own wrapper's plug (widget_at's plug:PID): with two plugs, the race of
    the panel's embedding (above) is lost twice as often, and the panel's
    tree then holds one button, not two."""
    following(start, sensor)
    shown = panel(configuration=panel_configuration(("kma-rotation-lock", "clock", "kma-rotation-lock")))
    bus = widget_at.accessibility_bus()

    def buttons(name):
        """Where each wrapper's button says NAME, its centre; None where it
        says otherwise; the wrappers in the order they were started."""
        seen = []
        return [widget_at.find_in_plugs(bus, pid, name, shown.atspi.ROLE_TOGGLE_BUTTON, shown.atspi.DESKTOP_COORDS,
                                        seen) for pid in sorted(shown.wrappers())]

    said = lambda: f"the wrappers {shown.wrappers()}; the buttons said: {shown.shown()[-4:]}"
    both = lambda name: len(buttons(name)) == 2 and None not in buttons(name)
    wait_until("both following", lambda: both(FOLLOWING), why=said)
    assert command(turning_session, "--lock") == "locked"
    wait_until("both locked", lambda: both(LOCKED), why=said)
    x, y = buttons(LOCKED)[1]
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=shown.env, check=True, timeout=30)
    wait_until("both following again", lambda: both(FOLLOWING), why=said)
    assert command(turning_session, "--status") == "following the accelerometer"


def xfconf(env, path, value):
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", path, "-s", str(value)], env=env, check=True,
                   timeout=30)


# A panel's shapes: its mode, its size (the thickness of each of its rows),
# its rows.
SHAPES = [
    ("horizontal", 0, 36, 1),
    ("vertical", 1, 48, 1),
    ("deskbar", 2, 48, 1),
    ("two_rows", 0, 40, 2),
    ("deskbar_of_two_rows", 2, 40, 2),
]


@pytest.mark.parametrize("shape, mode, size, rows", SHAPES, ids=[row[0] for row in SHAPES])
def test_the_panels_shape(turning_session, start, sensor, panel, shape, mode, size, rows):
    """The button is a square that fills a row of the panel, whatever the
    panel's direction and however many rows it has, its icon inside it;
    made thicker, turned to the other direction or given a row more, the
    panel gets a button that follows."""
    following(start, sensor)
    shown = panel(configuration=panel_configuration(mode=mode, size=size, rows=rows))
    shown.says(FOLLOWING)
    said = lambda: f"its box {shown.dimensions()}; the sizes it logged: {shown.measured()}"
    wait_until(f"the button {size} px square", lambda: shown.dimensions() == (size, size), why=said)
    side, icon, _, _ = shown.measured()[-1]
    assert side == size and 0 < icon <= side, said()
    drawn = shown.drawn()
    assert 0 < max(drawn) <= icon, f"an icon of {icon} px drawn {drawn} px"
    kept_picture(shown.env, f"panel-button-{shape}")

    wider = size + 16
    xfconf(shown.env, "/panels/panel-1/size", wider)
    wait_until(f"the button {wider} px square", lambda: shown.dimensions() == (wider, wider), why=said)
    side, larger_icon, _, _ = shown.measured()[-1]
    assert side == wider and larger_icon > icon, said()
    larger = shown.drawn()
    assert max(drawn) < max(larger) <= larger_icon, f"drawn {drawn} px, then {larger} px; {said()}"

    xfconf(shown.env, "/panels/panel-1/mode", 1 if mode == 0 else 0)
    wait_until("the panel turned", lambda: shown.dimensions() == (wider, wider), why=said)

    xfconf(shown.env, "/panels/panel-1/nrows", rows + 1)
    last = lambda: shown.measured()[-1]
    wait_until("a row more", lambda: (last()[0], last()[2], last()[3]) == (wider, wider * (rows + 1), rows + 1),
               why=said)
    wait_until("the button keeps its row", lambda: shown.dimensions() == (wider, wider), why=said)

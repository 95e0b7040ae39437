"""Fixtures for the daemons' session tests: a private X server, a session
bus, a system bus, and the daemons as a person's session runs them. Each
test runs inside scripts/sandbox (CTest starts it there), so HOME and the
device's files are private already; what is started here is ended here, by
its own process id.

The programs under test are named by the environment: KMA_AUTOROTATE and
KMA_BUTTONS (CTest passes the built ones, or their wrappers under the
emulator on a cross build).
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pytest

def pytest_configure(config):
    """A scratch folder of this run's own: pytest's shared one keeps only
    its last three runs, and CTest runs the tests side by side."""
    config.addinivalue_line("markers", "xephyr(words): the turning X server's own screens")
    if not config.option.basetemp:
        config.option.basetemp = tempfile.mkdtemp(prefix="quorvel-session-")
        config.add_cleanup(lambda: shutil.rmtree(config.option.basetemp, ignore_errors=True))


# GLib's and the programs' words in English, whatever the machine's language.
ENGLISH = {"LC_ALL": "C.UTF-8", "LANGUAGE": ""}


def wait_until(what, test, timeout=20, why=None):
    """For a state another program keeps (the settings store, the X
    server's rotation, a key another client holds): asked again, a
    twentieth of a second apart, until it holds. why, where given, says
    what the failure message adds (the state of the program asked of)."""
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            pytest.fail(f"{what}: not within {timeout} s" + (f"; {why()}" if why else ""))
        time.sleep(0.05)


def signal_set(mask):
    """A signal mask as /proc shows it (hexadecimal), as the set of its
    signals' numbers."""
    bits = int(mask, 16)
    return {number for number in range(1, 65) if bits & (1 << (number - 1))}


def signals_ignored(pid):
    """The signals a running process ignores."""
    with open(f"/proc/{pid}/status") as f:
        return signal_set(next(line.split()[1] for line in f if line.startswith("SigIgn:")))


def program(name):
    """The path of a program under test, from the environment."""
    variable = name.upper().replace("-", "_")
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} names no program")
    return path


def _ended(process, timeout=5):
    """Ends a process this fixture started: SIGTERM, then SIGKILL."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _started_with_fd(argv, what, env=None):
    """Starts argv with a pipe's end as the descriptor "{fd}" in it names; the
    first line written there (an address, a display number) is returned
    with the process."""
    read_end, write_end = os.pipe()
    argv = [word.format(fd=write_end) for word in argv]
    process = subprocess.Popen(argv, pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        line = said.readline().strip()
    if not line:
        _ended(process)
        pytest.fail(f"{what} did not start")
    return process, line


@pytest.fixture
def x_server_process():
    """A private Xvfb with the device's panel as its screen: its process
    (for a test that ends it) and its display name."""
    process, number = _started_with_fd(
        ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "720x1280x24", "-nolisten", "tcp", "-noreset"], "Xvfb")
    yield process, f":{number}"
    _ended(process)


@pytest.fixture
def x_server(x_server_process):
    """The private Xvfb's display name."""
    return x_server_process[1]


@pytest.fixture
def session_bus():
    """A private session bus (Xfce's settings store starts on it when asked)."""
    process, address = _started_with_fd(["dbus-daemon", "--session", "--nofork", "--print-address={fd}"],
                                        "the session bus")
    yield address
    _ended(process)


@pytest.fixture
def system_bus():
    """A private bus standing in for the system bus: no sensor service on
    it unless a test puts one there."""
    process, address = _started_with_fd(["dbus-daemon", "--session", "--nofork", "--print-address={fd}"],
                                        "the system bus")
    yield address
    _ended(process)


@pytest.fixture
def buses(session_bus, system_bus):
    """The environment that names the test's two buses."""
    env = dict(os.environ, **ENGLISH)
    env.update(DBUS_SESSION_BUS_ADDRESS=session_bus, DBUS_SYSTEM_BUS_ADDRESS=system_bus)
    env.pop("G_MESSAGES_DEBUG", None)
    return env


@pytest.fixture
def session(x_server, buses, tmp_path):
    """The environment of a person's session: the display, the buses, a
    home of its own."""
    return dict(buses, DISPLAY=x_server, HOME=str(tmp_path))


@pytest.fixture
def turning_session(turning_x, buses, tmp_path):
    """A session whose X server turns its output as the device's does."""
    return dict(buses, DISPLAY=turning_x, HOME=str(tmp_path))


class Daemon:
    """A daemon of the session: its standard error (and, with both, its
    standard output) read as it comes, so a test waits for the line it
    expects instead of a time."""

    def __init__(self, argv, env, both=False):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE if both else subprocess.DEVNULL,
                                        stderr=subprocess.STDOUT if both else subprocess.PIPE, text=True,
                                        errors="replace")
        self._stream = self.process.stdout if both else self.process.stderr
        self.lines = []
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._stream:
            self._new.put(line.rstrip("\n"))
        self._new.put(None)

    def wait_for(self, pattern, timeout=30):
        """The first line of standard error, from the start, that matches
        pattern (a regular expression), waited for as long as timeout."""
        wanted = re.compile(pattern)
        for line in self.lines:
            if wanted.search(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self._new.get(timeout=max(left, 0))
            except queue.Empty:
                line = None
                left = 0
            if line is None:
                said = "\n".join(self.lines[-20:])
                how = "the program ended" if left > 0 else f"nothing within {timeout} s"
                pytest.fail(f"no line matching {pattern!r} ({how}); its last words:\n{said}")
            self.lines.append(line)
            if wanted.search(line):
                return line

    def count(self, pattern):
        """How many lines read so far match pattern."""
        self._take_new()
        return sum(1 for line in self.lines if re.search(pattern, line))

    def wait_for_count(self, pattern, count, timeout=30):
        """Waits until count lines in all match pattern."""
        deadline = time.monotonic() + timeout
        while self.count(pattern) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                said = "\n".join(self.lines[-20:])
                pytest.fail(f"{self.count(pattern)} lines matching {pattern!r}, not {count}, within {timeout} s; "
                            f"its last words:\n{said}")
            try:
                line = self._new.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                pytest.fail(f"the program ended with {self.count(pattern)} lines matching {pattern!r}")
            self.lines.append(line)

    def _take_new(self):
        while True:
            try:
                line = self._new.get_nowait()
            except queue.Empty:
                return
            if line is not None:
                self.lines.append(line)
            else:
                self._new.put(None)
                return

    def ended(self, timeout=30):
        """Its exit status once it has ended by itself, and all it said read."""
        status = self.process.wait(timeout)
        self._reader.join(timeout)
        self._take_new()
        return status

    def stop(self, timeout=10):
        """SIGTERM, as a logout sends it; the exit status, once all it said is read."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout)
        self._reader.join(timeout)
        self._take_new()
        return status


@pytest.fixture
def daemons():
    """Starts daemons for a test; each still running at its end is ended."""
    started = []

    def start(argv, env, both=False):
        daemon = Daemon(argv, env, both)
        started.append(daemon)
        return daemon

    yield start
    for daemon in started:
        _ended(daemon.process)


@pytest.fixture
def turning_x_process(request):
    """An X server that really turns its output: Xephyr with the device's
    panel as its screen, nested in a private Xvfb (the tests' only way to a
    server with XRandR rotation); its process and display name, once its
    output is connected. It is display :0, the one the display setup script
    is told (the sandbox's X sockets are its own). A test marked
    xephyr(WORDS...) gives Xephyr its own screens."""
    marked = request.node.get_closest_marker("xephyr")
    screens = list(marked.args) if marked else ["-screen", "720x1280"]
    outer = subprocess.Popen(["Xvfb", ":5", "-nolock", "-screen", "0", "1600x1600x24", "-nolisten", "tcp",
                              "-noreset"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    nested = None
    deadline = time.monotonic() + 30
    while True:
        if nested is None and os.path.exists("/tmp/.X11-unix/X5"):
            nested = subprocess.Popen(["Xephyr", ":0", "-nolock", *screens, "-nolisten", "tcp",
                                       "-noreset"], env=dict(os.environ, DISPLAY=":5"), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if nested is not None and panel_rotation(dict(os.environ, DISPLAY=":0")) is not None:
            break
        if time.monotonic() > deadline or outer.poll() is not None or (nested and nested.poll() is not None):
            for server in (nested, outer):
                if server:
                    _ended(server)
            pytest.fail("Xephyr did not start")
        time.sleep(0.05)
    yield nested, ":0"
    _ended(nested)
    _ended(outer)


@pytest.fixture
def turning_x(turning_x_process):
    return turning_x_process[1]


def panel_rotation(env):
    """The rotation of the X server's first connected output, in xrandr's
    words; None where it has none (or no server answers)."""
    query = subprocess.run(["xrandr", "--query"], capture_output=True, text=True, env=env, timeout=30).stdout
    for line in query.splitlines():
        words = line.split()
        if len(words) > 1 and words[1] == "connected":
            # After the geometry comes the rotation, unless it is normal.
            return words[3] if len(words) > 3 and words[3] in ("left", "right", "inverted") else "normal"
    return None


@pytest.fixture
def keeps(tmp_path):
    """The display setup script as a recorder: kma-autorotate turns the
    panel itself and asks the script only to keep its rotation; each keep
    records the rotation the panel has then. The recorded rotations, as a
    function."""
    record = tmp_path / "keeps"
    record.write_text("")
    script = "/usr/share/lightdm/qv-display-setup.sh"
    with open(script, "w") as f:
        f.write(f"""#!/bin/sh
[ "$1" = --keep ] || exit 2
grep ^SigIgn: /proc/$$/status >>{record}.signals
xrandr --query | awk '$2 == "connected" {{ print ($4 ~ /^(left|right|inverted)$/) ? $4 : "normal"; exit }}' >>{record}
""")
    os.chmod(script, 0o755)
    return Keeps(record)


class Keeps:
    """The rotations the display setup script was asked to keep, when
    called; the signals each of its runs started with ignored, by ignored()."""

    def __init__(self, record):
        self.record = record

    def __call__(self):
        return self.record.read_text().split()

    def ignored(self):
        signals = self.record.with_name(self.record.name + ".signals")
        lines = signals.read_text().splitlines() if signals.exists() else []
        return [signal_set(line.split()[1]) for line in lines]


HERE = os.path.dirname(os.path.abspath(__file__))


class Accelerometer:
    """A simulated accelerometer (tests/lib/simulated_accelerometer.py: an IIO
    device in a umockdev testbed), lying as the panel lies."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "lib", "simulated_accelerometer.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.testbed = self.process.stdout.readline().strip()
        if not os.path.isdir(self.testbed):
            pytest.fail("no simulated accelerometer")

    def tilt(self, x, y, z):
        """Raw x, y, z as the kernel shows them; back once the device shows them."""
        self.process.stdin.write(f"{x} {y} {z}\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "set"


# Raw readings for each way the device is held: the sensor service's word
# for it, the panel's rotation that follows, the display profile's angle.
HELD = {
    "left-up": ((256, 0, 0), "left", 90),
    "bottom-up": ((0, 256, 0), "inverted", 180),
    "right-up": ((-256, 0, 0), "right", 270),
    "normal": ((0, -256, 0), "normal", 0),
}


@pytest.fixture
def accelerometer():
    device = Accelerometer()
    yield device
    _ended(device.process)


def sensor_proxy():
    """Debian's sensor service: /usr/sbin up to Debian 12, /usr/libexec since."""
    for path in ("/usr/libexec/iio-sensor-proxy", "/usr/sbin/iio-sensor-proxy"):
        if os.access(path, os.X_OK):
            return path
    pytest.fail("iio-sensor-proxy is not installed")


def asks_polkit():
    """Since Debian 13 the service asks polkit before it lets a program claim
    the accelerometer, and allows active sessions only."""
    libraries = subprocess.run(["ldd", sensor_proxy()], capture_output=True, text=True).stdout
    return "libpolkit" in libraries


def polkit_action():
    with open("/usr/share/polkit-1/actions/net.hadess.SensorProxy.policy") as f:
        return re.search(r'action id="([^"]*)"', f.read()).group(1)


class SensorService:
    """The real sensor service on the test's system bus, reading the
    simulated accelerometer; its log (-v, every debug message) read as it
    comes."""

    def __init__(self, env, accelerometer, daemons):
        self.env = dict(env, UMOCKDEV_DIR=accelerometer.testbed, LD_PRELOAD="libumockdev-preload.so.0",
                        G_MESSAGES_DEBUG="all")
        self.env_for_clients = env
        self._daemons = daemons
        self.log = None
        self.start()

    def start(self):
        self.log = self._daemons([sensor_proxy(), "-v"], self.env, both=True)
        # Its name on the bus is the event it is there.
        subprocess.run(["gdbus", "wait", "--system", "--timeout", "30", "net.hadess.SensorProxy"],
                       env=self.env_for_clients, check=True, timeout=60)

    def stop(self):
        self.log.stop()

    def claims(self):
        return self.log.count(r"refcounting method 'ClaimAccelerometer'")

    def releases(self):
        return self.log.count(r"refcounting method 'ReleaseAccelerometer'")

    def orientation(self):
        return subprocess.run(["gdbus", "call", "--system", "-d", "net.hadess.SensorProxy", "-o",
                               "/net/hadess/SensorProxy", "-m", "org.freedesktop.DBus.Properties.Get",
                               "net.hadess.SensorProxy", "AccelerometerOrientation"],
                              capture_output=True, text=True, env=self.env_for_clients, timeout=30).stdout.strip()


@pytest.fixture
def polkit(buses, daemons):
    """Where the service asks polkit: python3-dbusmock's authority on the
    test's system bus, told which actions this session may take (standing
    for the session being active or not). A function that sets them; None
    where the service asks no authority."""
    if not asks_polkit():
        yield None
        return
    daemons(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"], buses, both=True)
    subprocess.run(["gdbus", "wait", "--system", "--timeout", "30", "org.freedesktop.PolicyKit1"], env=buses,
                   check=True, timeout=60)

    def allow(actions):
        words = "[" + ", ".join(f"'{a}'" for a in actions) + "]" if actions else "@as []"
        subprocess.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
                        "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed",
                        words], env=buses, check=True, capture_output=True, timeout=30)

    allow([polkit_action()])
    yield allow


@pytest.fixture
def sensor_service(buses, accelerometer, polkit, daemons):
    return SensorService(buses, accelerometer, daemons)


# ---- kma-buttons ------------------------------------------------------------

ACTIONS = "/etc/kma/button_actions.cfg"
# The device's touch keys, button by button.
TOUCH_KEYS = ("Menu", "XF86HomePage", "XF86Back")
# A key no button takes and no test sends: pressed after a case, it reaches
# the recorder after every key event sent before it.
MARKER = "F12"
DEBUG = re.compile(r"-DEBUG: \d\d:\d\d:\d\d\.\d\d\d: ")


def write_actions(content, path=ACTIONS):
    """The actions file with content (bytes or text), written in place."""
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


def xdotool(env, *words):
    subprocess.run(["xdotool", *words], env=env, check=True, timeout=30)


class Recorder:
    """The focused window (tests/tools/key_recorder.cpp): every key event it
    receives, with its modifiers, read as it comes."""

    def __init__(self, env):
        self.env = env
        self.process = subprocess.Popen([program("key-recorder")], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
        self._new = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self._next(10) != "ready":
            pytest.fail("the recorder got no focus")

    def _read(self):
        for line in self.process.stdout:
            self._new.put(line.rstrip("\n"))
        self._new.put(None)

    def _next(self, timeout):
        try:
            line = self._new.get(timeout=timeout)
        except queue.Empty:
            return None
        if line is None:
            self._new.put(None)
        return line

    def take(self, at_least=0, timeout=10):
        """The key events received since the last take. Waits for at_least
        of them (what a case expects), then presses the marker key: all
        sent before it has arrived once it has."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < at_least:
            line = self._next(max(deadline - time.monotonic(), 0))
            if line is None:
                break
            got.append(line)
        xdotool(self.env, "key", MARKER)
        marker = re.compile(rf"^(press|release) {MARKER}( \[.*\])?$")
        seen = 0
        while seen < 2:
            line = self._next(timeout)
            if line is None:
                pytest.fail(f"the marker key never reached the recorder; it had: {got}")
            if marker.match(line):
                seen += 1
            elif seen == 0:
                got.append(line)
        return got


@pytest.fixture
def recorder(session, daemons):
    r = Recorder(session)
    yield r
    _ended(r.process)


class Performer(Daemon):
    """kma-buttons, its log on (--verbose): a test waits for what it
    decided."""

    def __init__(self, argv, env, ready=True, preexec_fn=None, pass_fds=(), stdin=subprocess.DEVNULL):
        # The session as the test's own clients (xdotool) meet it: without
        # what is preloaded into the program alone.
        self.process_env = {name: value for name, value in env.items() if name != "LD_PRELOAD"}
        self.process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace",
                                        preexec_fn=preexec_fn, pass_fds=pass_fds)
        self._stream = self.process.stderr
        self.lines = []
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if ready:
            # Its keys grabbed: the give-way's first step.
            self.wait_for(r"give-way: start ")

    def said(self):
        """Its messages: standard error without the log."""
        self._take_new()
        return [line for line in self.lines if not DEBUG.search(line)]

    def ups(self, button):
        return self.count(rf"press: up {button} \d+ =>")

    def press(self, key, button):
        """A touch of the key (down and up); once the press path has seen
        it let go."""
        before = self.ups(button)
        xdotool(self.process_env, "key", key)
        self.wait_for_count(rf"press: up {button} \d+ =>", before + 1)


@pytest.fixture
def performers(daemons):
    """Starts kma-buttons for a test: its words after the program, the
    environment; the program itself (a copy), a command it is started
    through (setpriv). Each still running at the test's end is ended."""
    started = []

    def start(*words, env, ready=True, path=None, through=(), preexec_fn=None, pass_fds=(), stdin=subprocess.DEVNULL):
        argv = [*through, path or program("kma-buttons"), "--verbose", *words]
        performer = Performer(argv, env, ready, preexec_fn, pass_fds, stdin)
        started.append(performer)
        return performer

    yield start
    for performer in started:
        _ended(performer.process)


class Notifications:
    """python-dbusmock's notification service on the session bus; the calls
    it took, read from its log as they come."""

    NOTIFY = re.compile(r'Notify "([^"]*)" \d+ "([^"]*)" "([^"]*)" "(.*)" \[.*\] \{.*\} -?\d+$')

    def __init__(self, env, daemons):
        self.env = env
        self.log = daemons(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"], env,
                           both=True)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.Notifications"], env=env,
                       check=True, timeout=60)

    def shown(self):
        """(summary, body) of each notification so far."""
        self.log._take_new()
        return [m.group(3, 4) for m in map(self.NOTIFY.search, self.log.lines) if m]

    def summaries(self):
        return [summary for summary, _ in self.shown()]

    def wait_for(self, count, timeout=30):
        """Until count notifications have come in all; what they are."""
        self.log.wait_for_count(r" Notify ", count, timeout)
        return self.shown()


@pytest.fixture
def notifications(session, daemons):
    return Notifications(session, daemons)

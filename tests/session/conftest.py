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
import signal
import subprocess
import threading
import time

import pytest

# GLib's and the programs' words in English, whatever the machine's language.
ENGLISH = {"LC_ALL": "C.UTF-8", "LANGUAGE": ""}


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
def x_server():
    """A private Xvfb with the device's panel as its screen; its display name."""
    process, number = _started_with_fd(
        ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "720x1280x24", "-nolisten", "tcp", "-noreset"], "Xvfb")
    yield f":{number}"
    _ended(process)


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
def session(x_server, session_bus, system_bus, tmp_path):
    """The environment of a person's session: the display, the buses, a
    home of its own."""
    env = dict(os.environ, **ENGLISH)
    env.update(DISPLAY=x_server, DBUS_SESSION_BUS_ADDRESS=session_bus, DBUS_SYSTEM_BUS_ADDRESS=system_bus,
               HOME=str(tmp_path))
    env.pop("G_MESSAGES_DEBUG", None)
    return env


class Daemon:
    """A daemon of the session: its standard error read as it comes, so a
    test waits for the line it expects instead of a time."""

    def __init__(self, argv, env):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.lines = []
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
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

    def stop(self, timeout=10):
        """SIGTERM, as a logout sends it; the exit status, once all it said is read."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout)
        self._reader.join(timeout)
        while True:
            try:
                line = self._new.get_nowait()
            except queue.Empty:
                break
            if line is not None:
                self.lines.append(line)
        return status


@pytest.fixture
def daemons():
    """Starts daemons for a test; each still running at its end is ended."""
    started = []

    def start(argv, env):
        daemon = Daemon(argv, env)
        started.append(daemon)
        return daemon

    yield start
    for daemon in started:
        _ended(daemon.process)

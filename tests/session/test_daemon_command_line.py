"""The daemons' command lines as a person meets them (GLib's option parsing:
--help is GLib's, a wrong option is named with the usage and status 2), and
their log of what they decide (--verbose or G_MESSAGES_DEBUG): every event
and the actions it gave, in their tables' words, with times, on standard
error."""
import os
import pathlib
import re
import subprocess

import pytest

from conftest import ENGLISH, program

AUTOROTATE_USAGE = "Usage: kma-autorotate [--verbose] [--lock | --unlock | --toggle-lock | --status]"
BUTTONS_USAGE = "Usage: kma-buttons [--verbose] [--keys KEYSYM,KEYSYM,KEYSYM]"

# A line of the log: GLib's debug message in the program's name, its time,
# the machine, the event, "=>" and the actions.
LOG_LINE = r"^\({name}:\d+\): {name}-DEBUG: \d\d:\d\d:\d\d\.\d\d\d: {text}$"


def run(name, words, env=None):
    return subprocess.run([program(name)] + words, capture_output=True, text=True, timeout=30,
                          env=env or dict(os.environ, **ENGLISH))


@pytest.mark.parametrize("name, words, options", [
    ("kma-autorotate", ["--help"], ["--lock", "--unlock", "--toggle-lock", "--status", "--verbose"]),
    ("kma-autorotate", ["-h"], ["--lock", "--status"]),
    ("kma-buttons", ["--help"], ["--keys=KEYSYM,KEYSYM,KEYSYM", "--identify", "--verbose"]),
    ("kma-buttons", ["-h"], ["--keys", "--identify"]),
], ids=["autorotate_help", "autorotate_h", "buttons_help", "buttons_h"])
def test_help(name, words, options):
    done = run(name, words)
    assert done.returncode == 0
    assert done.stdout.startswith("Usage:\n")
    for option in options:
        assert option in done.stdout
    assert done.stderr == ""


def project_version():
    """The version the build gives the programs: the project's own."""
    top = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    return re.search(r"project\(\S+ VERSION (\S+)", top.read_text()).group(1)


@pytest.mark.parametrize("name, words", [
    ("kma-autorotate", ["--version"]),
    ("kma-autorotate", ["--version", "--lock"]),
    ("kma-buttons", ["--version"]),
    ("kma-buttons", ["--verbose", "--version"]),
], ids=["autorotate", "autorotate_before_a_command", "buttons", "buttons_verbose"])
def test_version(name, words):
    """The version, and the end: nothing else is done."""
    done = run(name, words)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"{name} {project_version()}\n", "")


@pytest.mark.parametrize("name, words, first, usage", [
    ("kma-autorotate", ["--bogus"], "kma-autorotate: Unknown option --bogus", AUTOROTATE_USAGE),
    ("kma-autorotate", ["--lock", "--unlock"], "kma-autorotate: --lock and --unlock: one command at a time",
     AUTOROTATE_USAGE),
    ("kma-autorotate", ["--status", "--status", "--lock"], "kma-autorotate: --lock and --status: one command at a time",
     AUTOROTATE_USAGE),
    ("kma-autorotate", ["now"], "kma-autorotate: now is no option", AUTOROTATE_USAGE),
    ("kma-buttons", ["--bogus"], "kma-buttons: Unknown option --bogus", BUTTONS_USAGE),
    ("kma-buttons", ["--keys"], "kma-buttons: Missing argument for --keys", BUTTONS_USAGE),
    ("kma-buttons", ["--keys", "F9,F10"], "kma-buttons: --keys needs three key names separated by commas", None),
    ("kma-buttons", ["now"], "kma-buttons: now is no option", BUTTONS_USAGE),
], ids=["autorotate_unknown", "autorotate_two_commands", "autorotate_three_commands", "autorotate_argument",
        "buttons_unknown", "buttons_keys_missing", "buttons_two_keys", "buttons_argument"])
def test_refused(name, words, first, usage):
    done = run(name, words)
    assert done.returncode == 2
    assert done.stdout == ""
    said = done.stderr.splitlines()
    assert said[0] == first
    if usage:
        assert said[1] == usage


def status(session):
    return subprocess.run([program("kma-autorotate"), "--status"], capture_output=True, text=True, timeout=30,
                          env=session).stdout.strip()


@pytest.mark.parametrize("how", ["verbose", "messages_debug"])
def test_autorotate_logs_what_it_decides(how, session, daemons):
    env = dict(session)
    argv = [program("kma-autorotate")]
    if how == "verbose":
        argv.append("--verbose")
    else:
        env["G_MESSAGES_DEBUG"] = "kma-autorotate"
    daemon = daemons(argv, env)
    line = LOG_LINE.format(name="kma-autorotate", text="policy: {}")
    # The X server's panel as the policy first sees it, then the stored
    # lock and offset (none yet), and what --status is told: no sensor
    # service runs on this system bus.
    daemon.wait_for(line.format(r"screen (0|none) =>"))
    daemon.wait_for(line.format(r"settings 0 0 => .*status no accelerometer"))
    assert status(session) == "no accelerometer"
    assert daemon.stop() == 0
    assert re.search(line.format("stop =>"), daemon.lines[-1]), daemon.lines[-1]
    logged = [l for l in daemon.lines if "-DEBUG: " in l and "policy: " in l]
    assert logged and all(re.match(line.format(r"\S.* =>( .*)?"), l) for l in logged), daemon.lines


def test_autorotate_quiet_without_asking(session, daemons):
    daemon = daemons([program("kma-autorotate")], session)
    # Quiet, it says nothing to wait for: its name on the session bus comes
    # first (asked for before it did so, --status finds nobody running, as
    # under the emulator on two cores), and --status then waits for its state.
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.quorvel.Autorotate"], env=session,
                   check=True, timeout=60)
    assert status(session) == "no accelerometer"
    assert daemon.stop() == 0
    assert daemon.lines == []


def test_buttons_log_what_they_decide(session, daemons):
    daemon = daemons([program("kma-buttons"), "--verbose"], session)
    line = LOG_LINE.format(name="kma-buttons", text="{}")
    # Every key free on a server of its own: nothing to give way over.
    daemon.wait_for(line.format(r"give-way: start [01]{3} 000 =>"))
    # A press of touch button 1's key: the press path reads its line.
    subprocess.run(["xdotool", "key", "Menu"], env=session, check=True, timeout=30)
    daemon.wait_for(line.format(r"press: down 1 \d+ => read anew 1"))
    daemon.wait_for(line.format(r"press: read 1 (problem|nothing|command|hotkey)( kept)? =>.*"))
    daemon.wait_for(line.format(r"press: up 1 \d+ =>.*"))
    assert daemon.stop() == 0
    assert re.search(line.format("give-way: stop => quit 0"), "\n".join(daemon.lines), re.M), daemon.lines

#!/usr/bin/python3
"""The eyes and the hands outside the emulated device.

A person holding the device sees its panel and types on its keyboard; this
does both from outside the VM, through QEMU's monitor (QMP): it takes the
picture the panel scans out (screendump) and sends key presses to the VM's
virtio keyboard, a kernel input device in the guest (input-send-event).
The test inside the VM asks for them over a virtio serial port, one line
per request, and gets one line back:

    screendump NAME   -> "ok" once OUT/NAME.png is written
    compare NAME DEGREES
                      -> "ok N": the panel's picture (kept as OUT/NAME.png)
                         and X's root picture that the test wrote as
                         OUT/NAME-x.png, turned clockwise by DEGREES, differ
                         in N pixels (by more than a tenth of their range)
    differ NAME OTHER -> "ok N": X's root pictures the test wrote as
                         OUT/NAME-x.png and OUT/OTHER-x.png differ in N
                         pixels (by more than a tenth of their range)
    type TEXT         -> "ok" once TEXT is typed (letters, digits, - . _ and space)
    key QCODE         -> "ok" once the key (a QEMU qcode: ret, tab, ...) is pressed
    watch CORNER SECONDS
                      -> "ok" at once; from then on the panel's picture is
                         taken again and again until it shows the mark of
                         the screen's origin (bench/device/corner_mark.c,
                         magenta) at CORNER of the panel (tl, tr, bl, br),
                         for at most SECONDS
    waited            -> "ok SECONDS": how long after its watch the panel
                         first showed the mark there (once it has)

Anything else, or a request QEMU refuses, gets "error: ...".

    panel_agent.py QMP_SOCKET PORT_SOCKET OUT_DIR

QEMU serves both sockets; this connects once they are there and ends when
QEMU closes them.
"""
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

KEY_DELAY = 0.04


def connect(path, seconds=60):
    end = time.time() + seconds
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.time() > end:
                raise
            time.sleep(0.1)


class Monitor:
    def __init__(self, path):
        self.file = connect(path).makefile("rw", encoding="utf-8", newline="\n")
        self.lock = threading.Lock()  # a watch takes pictures beside the requests
        self.file.readline()  # the greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        with self.lock:
            return self._execute(command, **arguments)

    def _execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request) + "\n")
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("QEMU closed its monitor")
            answer = json.loads(line)
            if "event" in answer:
                continue
            if "error" in answer:
                raise RuntimeError(answer["error"].get("desc", "refused"))
            return answer.get("return")

    def press(self, qcode, shift=False):
        keys = (["shift"] if shift else []) + [qcode]
        for down in (True, False):
            order = keys if down else list(reversed(keys))
            events = [{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": k}}} for k in order]
            self.execute("input-send-event", events=events)
            time.sleep(KEY_DELAY)


PUNCTUATION = {"-": "minus", ".": "dot", "_": "minus", " ": "spc"}


def qcode_of(char):
    """The qcode and whether Shift is held, for a character of a US layout."""
    if char.isascii() and char.isalpha():
        return char.lower(), char.isupper()
    if char.isascii() and char.isdigit():
        return char, False
    if char in PUNCTUATION:
        return PUNCTUATION[char], char == "_"
    raise ValueError("cannot type %r" % char)


def name_ok(name):
    return bool(name) and "/" not in name and not name.startswith(".")


def screendump(monitor, base):
    """The panel's picture as BASE.png."""
    monitor.execute("screendump", filename=base + ".ppm")
    subprocess.run(["convert", base + ".ppm", base + ".png"], check=True)
    os.unlink(base + ".ppm")


def differing(panel, root, degrees):
    """How many pixels of the panel's picture differ from X's root picture
    turned clockwise by DEGREES (ImageMagick's count; a size that differs
    is an error)."""
    turned = root + ".turned.png"
    subprocess.run(["convert", root, "-rotate", str(degrees), turned], check=True)
    try:
        return pixels_apart(panel, turned)
    finally:
        os.unlink(turned)


def pixels_apart(one, other):
    """How many pixels of two pictures of one size differ by more than a
    tenth of their range."""
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", one, other, "null:"],
                            capture_output=True, text=True)
    words = result.stderr.split()
    if result.returncode > 1 or not words or not words[0].isdigit():
        raise ValueError("compare: " + result.stderr.strip())
    return int(words[0])


MARK = (255, 0, 255)


def mark_at(ppm, corner, inset=12):
    """Whether the picture (a binary PPM) shows the mark's colour INSET
    pixels inside CORNER."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", ppm)
    if header is None:
        return False
    width, height, data = int(header.group(1)), int(header.group(2)), ppm[header.end():]
    x = inset if corner[1] == "l" else width - 1 - inset
    y = inset if corner[0] == "t" else height - 1 - inset
    at = (y * width + x) * 3
    return all(abs(a - b) <= 40 for a, b in zip(data[at:at + 3], MARK))


class Watch(threading.Thread):
    """The panel's picture taken again and again from the watch's start
    until the mark shows at the corner: how long that took, or None."""

    def __init__(self, monitor, out, corner, seconds):
        super().__init__(daemon=True)
        self.monitor, self.corner, self.seconds = monitor, corner, seconds
        self.path = os.path.join(out, ".watch.ppm")
        self.start_time = time.monotonic()
        self.elapsed = None
        self.start()

    def run(self):
        while time.monotonic() - self.start_time < self.seconds:
            self.monitor.execute("screendump", filename=self.path)
            taken = time.monotonic()
            with open(self.path, "rb") as f:
                if mark_at(f.read(), self.corner):
                    self.elapsed = taken - self.start_time
                    break
        if os.path.exists(self.path):
            os.unlink(self.path)


def serve(monitor, port, out):
    watch = None
    for line in port:
        request = line.rstrip("\n")
        verb, _, rest = request.partition(" ")
        try:
            if verb == "screendump" and name_ok(rest):
                screendump(monitor, os.path.join(out, rest))
            elif verb == "compare" and len(rest.split()) == 2 and name_ok(rest.split()[0]):
                name, degrees = rest.split()
                base = os.path.join(out, name)
                screendump(monitor, base)
                answer = "ok %d" % differing(base + ".png", base + "-x.png", int(degrees))
                port.write(answer + "\n")
                port.flush()
                continue
            elif verb == "differ" and len(rest.split()) == 2 and all(name_ok(n) for n in rest.split()):
                one, other = (os.path.join(out, n + "-x.png") for n in rest.split())
                port.write("ok %d\n" % pixels_apart(one, other))
                port.flush()
                continue
            elif verb == "type":
                for char in rest:
                    monitor.press(*qcode_of(char))
            elif verb == "key" and rest:
                monitor.press(rest)
            elif verb == "watch" and len(rest.split()) == 2 and rest.split()[0] in ("tl", "tr", "bl", "br"):
                watch = Watch(monitor, out, rest.split()[0], float(rest.split()[1]))
            elif verb == "waited" and watch is not None:
                watch.join()
                seen, watch = watch.elapsed, None
                if seen is None:
                    raise ValueError("the mark never showed there")
                port.write("ok %.3f\n" % seen)
                port.flush()
                continue
            else:
                raise ValueError("unknown request %r" % request)
            answer = "ok"
        except (ValueError, RuntimeError, OSError, subprocess.CalledProcessError) as error:
            answer = "error: %s" % error
        port.write(answer + "\n")
        port.flush()


def main():
    qmp_path, port_path, out = sys.argv[1:4]
    monitor = Monitor(qmp_path)
    port = connect(port_path).makefile("rw", encoding="utf-8", newline="\n")
    try:
        serve(monitor, port, out)
    except (EOFError, BrokenPipeError, ConnectionResetError):
        pass
    return 0


sys.exit(main())

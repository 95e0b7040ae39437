#!/usr/bin/python3
"""How many bytes LightDM has sent the greeter that the greeter has not read
yet: 0 once the greeter has taken in the last question (its prompt then
has the keyboard's focus), a number while the question still waits in its
pipe, "none" when no greeter (or no such pipe) is there.

    greeter_pending.py

Runs as root on the device. It looks at the greeter's end of the pipe from
LightDM (named by LIGHTDM_FROM_SERVER_FD in its environment) with FIONREAD,
which reads nothing out of it.
"""
import fcntl
import os
import struct
import sys
import termios


def greeters():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() == "lightdm-gtk-gre":
                    yield pid
        except OSError:
            continue


def pending(pid):
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        fd = env[b"LIGHTDM_FROM_SERVER_FD"].decode()
        pipe = os.open("/proc/%s/fd/%s" % (pid, fd), os.O_RDONLY | os.O_NONBLOCK)
    except (OSError, KeyError, UnicodeDecodeError):
        return None
    try:
        return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(pipe)


def main():
    for pid in greeters():
        count = pending(pid)
        if count is not None:
            print(count)
            return 0
    print("none")
    return 0


sys.exit(main())

#!/usr/bin/python3
"""A desktop notification service that owns its name a moment before it
answers, as a real one does while it starts (its interface is put up once
the name is its own). It reads bodies as markup, as Xfce's does: each
notification's summary is appended to LOG, its body as that shows it (or
"invalid markup: BODY") to LOG.shown, this process's id to LOG.pid. Where
another service holds the name, it leaves.

    late_notifier.py LOG [SECONDS]   (SECONDS before it answers, default 1.5)
    late_notifier.py LOG never       (owns the name, takes every call, answers none)
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

log = sys.argv[1]
never = len(sys.argv) > 2 and sys.argv[2] == "never"
delay = 0 if never else float(sys.argv[2]) if len(sys.argv) > 2 else 1.5
unanswered = []
with open(log + ".pid", "a") as f:
    f.write(f"{os.getpid()}\n")
loop = GLib.MainLoop()
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
last_id = 0


def shown(body):
    try:
        return "".join(ElementTree.fromstring("<markup>" + body + "</markup>").itertext())
    except ElementTree.ParseError:
        return "invalid markup: " + body


def called(_connection, _sender, _path, _interface, method, args, invocation):
    global last_id
    if never:
        unanswered.append(invocation)
        with open(log + ".asked", "a") as f:
            f.write(method + "\n")
        return
    if method == "Notify":
        with open(log, "a") as f:
            f.write(args[3] + "\n")
        with open(log + ".shown", "a") as f:
            f.write(shown(args[4]) + "\n")
        last_id += 1
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("late notifier", "test", "1", "1.2")))


def put_up(connection):
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], called, None, None)
    return GLib.SOURCE_REMOVE


def acquired(connection, _name):
    GLib.timeout_add(int(delay * 1000), put_up, connection)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                 None, acquired, lambda *_: loop.quit())
loop.run()

#!/usr/bin/python3
"""Where a control of the running kma window is, found by its accessible
name and role (so a theme, a font or a language that moves it does not
matter): prints the centre of the first one showing, in the window's own
coordinates, as "X Y".

    widget_at.py NAME ROLE [screen] [SECONDS] [WINDOW_ROLE] [APP]
        ROLE: "page tab", "toggle button", "text", "push button"; compared as
        the role itself, whatever AT-SPI calls it; with "screen", in the
        screen's coordinates; SECONDS: how long to look (20 when not given);
        WINDOW_ROLE: only in windows of that role ("alert": the question),
        which keeps each look short on a slow device ("" for any); APP: the
        program it is in as AT-SPI names it (kma when not given; xfce4-panel
        for a panel's button), or plug:PID for what the GTK plugs of process
        PID hold (a panel's plugin in its wrapper), read from each plug's
        own accessible, not through the socket that embeds it
Run inside scripts/sandbox --a11y; exits 1 when no such control shows
within that time.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib


def descendants(node):
    """The controls showing under NODE; what is not showing (a page not
    chosen, a closed menu) is not walked, which keeps the walk short."""
    for child in node:
        if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
            continue
        yield child
        yield from descendants(child)


def windows(app, role=None):
    """The program's windows, the newest (a question just asked) first;
    only those of ROLE where one is given."""
    return reversed([window for window in app
                     if window is not None and (role is None or window.getRole() == role)])


def find(name, role, coords, window_role, app_name, seen):
    """The centre of the first such control showing, or None; SEEN gets
    the names of the controls of that role the look passed, so that a look
    that fails can say whether it found the control under another name or
    found none at all."""
    seen.clear()
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for obj in (obj for window in windows(app, window_role) for obj in descendants(window)):
            if obj.getRole() != role:
                continue
            seen.append(obj.name)
            if obj.name != name:
                continue
            box = obj.queryComponent().getExtents(coords)
            if box.width <= 0 or box.height <= 0:
                continue
            return box.x + box.width // 2, box.y + box.height // 2
    return None


# ---- the accessibles of a process's plugs -------------------------------------------
# A GTK plug names its accessible's address (the program's name on the
# accessibility bus and its object's path) in a property of its window; the
# socket that embeds it reads that once, as the plug's window appears, and
# where the plug had not set it yet the socket's tree never holds the plug's
# (a race of GTK's embedding, often lost on a slow device). Read here, the
# address is there whenever the look is made, and the plug's objects are
# asked on the accessibility bus directly.
ACCESSIBLE = "org.a11y.atspi.Accessible"
STATE_SHOWING = 1 << int(pyatspi.STATE_SHOWING)


def plug_addresses(pid):
    """(bus name, path) of each plug the windows of process PID hold."""
    listed = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True, timeout=30)
    addresses = []
    for window in listed.stdout.split():
        said = subprocess.run(["xprop", "-id", window, "-f", "_XEMBED_AT_SPI_PATH", "8s", "_XEMBED_AT_SPI_PATH"],
                              capture_output=True, text=True, timeout=30).stdout
        if "=" not in said:
            continue
        address = said.split("=", 1)[1].strip().strip('"')
        name, _, path = address.rpartition(":")
        if name and path.startswith("/"):
            addresses.append((name, path))
    return addresses


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def ask(bus, name, path, interface, method, arguments=None):
    return bus.call_sync(name, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE, 10000).unpack()


def find_in_plugs(bus, pid, wanted, role, coords, seen):
    """As find, in the plugs of process PID."""
    seen.clear()
    pending = plug_addresses(pid)
    while pending:
        name, path = pending.pop(0)
        for child_name, child_path in ask(bus, name, path, ACCESSIBLE, "GetChildren")[0]:
            if not ask(bus, child_name, child_path, ACCESSIBLE, "GetState")[0][0] & STATE_SHOWING:
                continue
            pending.append((child_name, child_path))
            if ask(bus, child_name, child_path, ACCESSIBLE, "GetRole")[0] != int(role):
                continue
            label = ask(bus, child_name, child_path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", (ACCESSIBLE, "Name")))[0]
            seen.append(label)
            if label != wanted:
                continue
            x, y, width, height = ask(bus, child_name, child_path, "org.a11y.atspi.Component", "GetExtents",
                                      GLib.Variant("(u)", (int(coords),)))[0]
            if width > 0 and height > 0:
                return x + width // 2, y + height // 2
    return None


def main():
    name = sys.argv[1]
    role = getattr(pyatspi, "ROLE_" + sys.argv[2].upper().replace(" ", "_"))
    coords = pyatspi.DESKTOP_COORDS if sys.argv[3:4] == ["screen"] else pyatspi.WINDOW_COORDS
    end = time.time() + (float(sys.argv[4]) if len(sys.argv) > 4 else 20)
    window_role = (getattr(pyatspi, "ROLE_" + sys.argv[5].upper().replace(" ", "_"))
                   if len(sys.argv) > 5 and sys.argv[5] else None)
    app_name = sys.argv[6] if len(sys.argv) > 6 else "kma"
    seen = []
    failure = None
    plug_of = int(app_name[len("plug:"):]) if app_name.startswith("plug:") else None
    bus = accessibility_bus() if plug_of is not None else None
    while time.time() < end:
        try:
            if plug_of is not None:
                at = find_in_plugs(bus, plug_of, name, role, coords, seen)
            else:
                at = find(name, role, coords, window_role, app_name, seen)
            failure = None
        except GLib.Error as error:
            # kma answers nothing while it turns the panel (its handler
            # waits for the setup script): a call that timed out is a look
            # to make again.
            at = None
            failure = error.message
        if at is not None:
            print(*at)
            return 0
        time.sleep(0.2)
    print("widget_at: no %s %r showing in %s; the last look %s" % (
        sys.argv[2], name, app_name,
        "failed: %s" % failure if failure is not None else
        "found %s" % (", ".join(repr(n) for n in seen) if seen else "none of that role")), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

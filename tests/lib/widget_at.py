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
        for a panel's button)
Run inside scripts/sandbox --a11y; exits 1 when no such control shows
within that time.
"""
import sys
import time

import pyatspi
from gi.repository import GLib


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


def find(name, role, coords, window_role, app_name):
    """The centre of the first such control showing, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for obj in (obj for window in windows(app, window_role) for obj in descendants(window)):
            if obj.name != name or obj.getRole() != role:
                continue
            box = obj.queryComponent().getExtents(coords)
            if box.width <= 0 or box.height <= 0:
                continue
            return box.x + box.width // 2, box.y + box.height // 2
    return None


def main():
    name = sys.argv[1]
    role = getattr(pyatspi, "ROLE_" + sys.argv[2].upper().replace(" ", "_"))
    coords = pyatspi.DESKTOP_COORDS if sys.argv[3:4] == ["screen"] else pyatspi.WINDOW_COORDS
    end = time.time() + (float(sys.argv[4]) if len(sys.argv) > 4 else 20)
    window_role = (getattr(pyatspi, "ROLE_" + sys.argv[5].upper().replace(" ", "_"))
                   if len(sys.argv) > 5 and sys.argv[5] else None)
    app_name = sys.argv[6] if len(sys.argv) > 6 else "kma"
    while time.time() < end:
        try:
            at = find(name, role, coords, window_role, app_name)
        except GLib.Error:
            # kma answers nothing while it turns the panel (its handler
            # waits for the setup script): a call that timed out is a look
            # to make again.
            at = None
        if at is not None:
            print(*at)
            return 0
        time.sleep(0.2)
    print("widget_at: no %s %r showing" % (sys.argv[2], name), file=sys.stderr)
    return 1


sys.exit(main())

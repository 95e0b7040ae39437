#!/usr/bin/python3
"""The texts of a program's window as a screen reader reads them: every
label showing in the window titled TITLE of the program APP, as they stand
on the screen: a line for each row, the labels of a row joined by a space.
Looks for SECONDS (20 when not given).

    window_labels.py APP TITLE [SECONDS]
Exits 1 when no such window shows within that time.
"""
import sys
import time

import pyatspi
from gi.repository import GLib


def labels(node):
    """(y, x, text) of each label showing under NODE."""
    for child in node:
        if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if child.getRole() == pyatspi.ROLE_LABEL:
            box = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            yield box.y, box.x, child.name
        yield from labels(child)


def rows(found):
    """The labels a row at a time, top to bottom, each row left to right."""
    lines = []
    for y, _, text in sorted(found):
        if lines and lines[-1][0] == y:
            lines[-1][1].append(text)
        else:
            lines.append((y, [text]))
    return [" ".join(texts) for _, texts in lines]


def window_rows(app_name, title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for window in app:
            if window is not None and window.name == title:
                return rows(labels(window))
    return []


def main():
    app_name, title = sys.argv[1], sys.argv[2]
    end = time.time() + (float(sys.argv[3]) if len(sys.argv) > 3 else 20)
    while time.time() < end:
        try:
            texts = window_rows(app_name, title)
        except GLib.Error:
            texts = []  # a program busy for longer than a call waits: looked at again
        if texts:
            print("\n".join(texts))
            return 0
        time.sleep(0.2)
    print("window_labels: no window %r of %s showing" % (title, app_name), file=sys.stderr)
    return 1


sys.exit(main())

#!/usr/bin/python3
"""kma as a screen reader sees it, through AT-SPI: every control a person
can operate has a name, unique where it matters, in the language of the
session; the scale and the entries are labelled by their frame and radio
button; the orientation question is an alert with its text.

    atspi_test.py KMA_BINARY LANGUAGE     (LANGUAGE: en or de)
Run inside scripts/sandbox --wm --a11y (the session bus starts the
accessibility bus); prints "N passed, N failed".
"""
import subprocess
import sys
import time

import pyatspi

EXPECTED = {
    "en": {
        "toggles": ["Right", "Normal", "Left", "Inverted"],
        "colours": ["White", "Black", "Red", "Green", "Blue", "Auto"],
        "steps": ["20%", "40%", "60%", "80%", "100%"],
        "slider": "Brightness",
        "tabs": ["Screen", "Touch Buttons", "Button \u2630", "Button \u25cb", "Button \u1438"],
        "editor": ["Do nothing", "Send a hotkey", "Send a hotkey", "Choose a hotkey",
                   "Run a command", "Run a command", "Choose a command"],
        "question": "Keep this orientation?\n\nIt will revert in 10 seconds if not confirmed.",
        "keep": "Keep",
    },
    "de": {
        "toggles": ["Rechts", "Normal", "Links", "Umgedreht"],
        "colours": ["Weiß", "Schwarz", "Rot", "Grün", "Blau", "Auto"],
        "steps": ["20%", "40%", "60%", "80%", "100%"],
        "slider": "Helligkeit",
        "tabs": ["Bildschirm", "Touch-Tasten", "Taste \u2630", "Taste \u25cb", "Taste \u1438"],
        "editor": ["Nichts tun", "Tastenkürzel senden", "Tastenkürzel senden", "Tastenkürzel auswählen",
                   "Befehl ausführen", "Befehl ausführen", "Befehl auswählen"],
        "question": "Diese Ausrichtung beibehalten?\n\nOhne Bestätigung wird sie in 10 Sekunden zurückgesetzt.",
        "keep": "Beibehalten",
    },
}
# Compared as roles, not as their names, which AT-SPI has renamed over the
# releases ("push button" became "button").
OPERABLE = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SLIDER,
            pyatspi.ROLE_TEXT)

passed = failed = 0


def check(what, want, got):
    global passed, failed
    if want == got:
        passed += 1
        print("ok:", what)
    else:
        failed += 1
        print("FAIL: %s: want %r, got %r" % (what, want, got), file=sys.stderr)


def find_app(name, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def controls(node):
    return [o for o in descendants(node) if o.getRole() in OPERABLE]


def labelled_by(obj):
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def main():
    binary, language = sys.argv[1], sys.argv[2]
    want = EXPECTED[language]
    program = subprocess.Popen([binary])
    try:
        app = find_app("kma")
        if app is None:
            print("FAIL: kma never appeared on the accessibility bus", file=sys.stderr)
            return 1
        # Its controls on the bus once its window is: until the page tabs show.
        end = time.time() + 20
        everything = list(descendants(app))
        while not [o for o in everything if o.getRole() == pyatspi.ROLE_PAGE_TAB] and time.time() < end:
            time.sleep(0.1)
            everything = list(descendants(app))
        tabs = [o for o in everything if o.getRole() == pyatspi.ROLE_PAGE_TAB]
        check("page tabs", want["tabs"], [t.name for t in tabs])
        every = controls(app)
        unnamed = [o.getRoleName() for o in every if not o.name]
        check("every control has a name", [], unnamed)

        screen = tabs[0]
        toggles = [o for o in controls(screen) if o.getRole() == pyatspi.ROLE_TOGGLE_BUTTON]
        check("the orientation toggles", want["toggles"], [o.name for o in toggles])
        check("their tooltips say the same", want["toggles"], [o.description for o in toggles])
        buttons = [o.name for o in controls(screen) if o.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check("the step and colour buttons", want["steps"] + want["colours"], buttons)
        names = [o.name for o in controls(screen)]
        check("names on the Screen page are unique", len(names), len(set(names)))
        sliders = [o for o in controls(screen) if o.getRole() == pyatspi.ROLE_SLIDER]
        check("the scale", [want["slider"]], [o.name for o in sliders])
        check("the scale is labelled by its frame", [want["slider"]], labelled_by(sliders[0]))

        for page in tabs[2:]:
            editor = controls(page)
            check("%s: the editor's controls" % page.name, want["editor"], [o.name for o in editor])
            for o in editor:
                if o.getRole() == pyatspi.ROLE_TEXT:
                    check("%s: the entry %r is labelled by its radio button" % (page.name, o.name),
                          [o.name], labelled_by(o))
            by_role = {}
            for o in editor:
                by_role.setdefault(o.getRole(), []).append(o.name)
            check("%s: names unique within each kind of control" % page.name,
                  {k: len(v) for k, v in by_role.items()}, {k: len(set(v)) for k, v in by_role.items()})

        # The question, as a screen reader user meets it: another
        # orientation pressed (with the pointer, where the toggle says it
        # is; an accessible action would run the question's own loop inside
        # the bus call and leave the bus unanswered meanwhile).
        left = toggles[2]
        box = left.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], check=True)
        alert = None
        end = time.time() + 10
        while alert is None and time.time() < end:
            alerts = [o for o in descendants(app) if o.getRole() == pyatspi.ROLE_ALERT]
            alert = alerts[0] if alerts else None
            time.sleep(0.1)
        check("the question is an alert", True, alert is not None)
        if alert is not None:
            texts = [o.name for o in descendants(alert) if o.getRole() == pyatspi.ROLE_LABEL]
            check("the alert reads its question", True, want["question"] in texts)
            keep = [o for o in descendants(alert) if o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name == want["keep"]]
            check("the alert's Keep button", 1, len(keep))
            if keep:
                box = keep[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                                str(box.y + box.height // 2), "click", "1"], check=True)
                end = time.time() + 10
                while time.time() < end and any(o.getRole() == pyatspi.ROLE_ALERT for o in descendants(app)):
                    time.sleep(0.1)
                check("Keep closes the alert", False, any(o.getRole() == pyatspi.ROLE_ALERT for o in descendants(app)))
    finally:
        program.terminate()
        program.wait(10)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

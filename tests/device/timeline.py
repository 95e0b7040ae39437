#!/usr/bin/python3
"""What turned the panel, and when, in one list: the X server's screen
changes (xev -root -event randr), the settings written to the display
profile and the rotation lock (dbus-monitor on the session bus, with who
wrote them), the display setup script's runs (sudo's lines in the
journal) and what the daemons decided (their own log: each event they
heard and the actions they gave it), each line stamped with the wall
clock's time.

  timeline.py X_EVENTS SETTINGS SUDO_JOURNAL [NAMES [SESSION_LOG]]

X_EVENTS and SETTINGS: lines "SECONDS TEXT" (SECONDS since the epoch);
SUDO_JOURNAL: journalctl -o short-unix; NAMES: lines "BUS_NAME PROGRAM";
SESSION_LOG: the session's .xsession-errors, where the daemons' log lines
("(kma-autorotate:PID): kma-autorotate-DEBUG: HH:MM:SS.mmm: policy: EVENT
=> ACTIONS") carry the time of day in the device's time zone.
"""
import datetime
import re
import sys


def lines_of(path):
    try:
        with open(path, errors='replace') as f:
            for line in f:
                when, _, text = line.rstrip('\n').partition(' ')
                try:
                    yield float(when), text
                except ValueError:
                    continue
    except OSError:
        return


def screen_changes(path):
    """The panel's CRTC turned: each change of its rotation, once."""
    last = None
    for t, text in lines_of(path):
        m = re.search(r'crtc (\d+), mode (\S+), rotation (RR_Rotate_\d+)', text)
        if m and m.group(2) != 'None' and (m.group(1), m.group(3)) != last:
            last = (m.group(1), m.group(3))
            yield t, 'X: the panel turned: %s (crtc %s, %s)' % (m.group(3), m.group(1), m.group(2))


def settings(path, names):
    head = None
    args = []
    for t, text in lines_of(path):
        m = re.match(r'(method call|signal) time=\S+ sender=(\S+) .*member=(\w+)', text)
        if m:
            head = (t, m.group(2), m.group(3))
            args = []
            continue
        if head is None:
            continue
        text = text.strip()
        if text.startswith('string "') and len(args) < 2:
            args.append(text[len('string '):].strip('"'))
        elif text.startswith('variant'):
            value = text.split(None, 2)[-1]
            t0, sender, member = head
            head = None
            if len(args) == 2 and args[0] in ('displays', 'kma') and \
                    re.search(r'Rotation$|ActiveProfile|Schemes|autorotate', args[1]):
                who = names.get(sender, sender)
                yield t0, 'settings: %s %s %s:%s = %s' % (who, member, args[0], args[1], value)


def script_runs(path):
    try:
        with open(path, errors='replace') as f:
            for line in f:
                if 'COMMAND=/usr/share/lightdm/qv-display-setup.sh' not in line:
                    continue
                try:
                    when = float(line.split(None, 1)[0])
                except ValueError:
                    continue
                yield when, 'sudo: ' + line.split('COMMAND=', 1)[1].strip()
    except OSError:
        return


def decisions(path, day):
    """The daemons' log lines, on the day the other sources name."""
    if day is None:
        return
    try:
        with open(path, errors='replace') as f:
            for line in f:
                m = re.match(r'\((kma-[a-z]+):\d+\): kma-[a-z]+-DEBUG: (\d\d):(\d\d):(\d\d)\.(\d{3}): (.*)$',
                             line.rstrip('\n'))
                if not m:
                    continue
                hour, minute, second, milli = (int(m.group(i)) for i in range(2, 6))
                when = datetime.datetime.combine(day, datetime.time(hour, minute, second, milli * 1000))
                yield when.timestamp(), '%s: %s' % (m.group(1), m.group(6))
    except OSError:
        return


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    names = {}
    if len(sys.argv) > 4:
        with open(sys.argv[4], errors='replace') as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    names[parts[0]] = '%s (%s)' % (parts[1], parts[0])
    events = list(screen_changes(sys.argv[1])) + list(settings(sys.argv[2], names)) + \
        list(script_runs(sys.argv[3]))
    if len(sys.argv) > 5 and events:
        day = datetime.datetime.fromtimestamp(min(e[0] for e in events)).date()
        events += list(decisions(sys.argv[5], day))
    events.sort(key=lambda e: e[0])
    start = events[0][0] if events else 0
    for when, what in events:
        print('%9.3f %s' % (when - start, what))


main()

#!/usr/bin/python3
"""How many notifications the session's notification service (xfce4-notifyd)
has logged with a summary: from its text log (up to 0.8, "summary=..."
lines) or from its SQLite log (0.9 on, any table, whichever column holds
the summary), so the test reads what the service kept, whatever its version.

    notifyd_log.py HOME SUMMARY      (prints the count)
"""
import glob
import os
import sqlite3
import sys

home, summary = sys.argv[1], sys.argv[2]
folder = os.path.join(home, ".cache", "xfce4", "notifyd")
count = 0
text_log = os.path.join(folder, "log")
if os.path.isfile(text_log):
    with open(text_log, encoding="utf-8", errors="replace") as f:
        count += sum(1 for line in f if line.rstrip("\n") == "summary=" + summary)
for path in glob.glob(os.path.join(folder, "*")):
    if path == text_log or not os.path.isfile(path):
        continue
    with open(path, "rb") as f:
        if f.read(16) != b"SQLite format 3\x00":
            continue
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
        tables = [row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        for table in tables:
            for row in db.execute('SELECT * FROM "%s"' % table.replace('"', '""')):
                if summary in row:
                    count += 1
        db.close()
    except sqlite3.Error as error:
        print("notifyd_log: %s: %s" % (path, error), file=sys.stderr)
print(count)

#!/usr/bin/env python3
"""Proof that the daemons' tests bite: one-rule mutants of the three state
machines (kma-autorotate's rotation policy, kma-buttons' give-way chain and
press path), each applied to a copy of its machine, then the machine's
table of event sequences and its fuzzer run against the copy. Every mutant
must be caught by both: a row of the table fails, and the fuzzer breaks a
promise (its "broken: " line), crashes or leaves a crash artefact within
its time. An exit status alone is no finding: a fuzzer that ends without
one has not run, and the run fails.

Before the mutants, each machine's copy with nothing changed goes through
the same two halves and must survive both; if it does not, the check
itself is broken and the run fails.

    tests/fuzz/mutants.py [--seconds N] [--only NAME] [--corpus DIR] [--jobs N]

Needs clang++ (libFuzzer) and GoogleTest; builds in a scratch folder and
changes nothing in the tree. Ends with a table and "N passed, N failed",
a mutant that either half misses counting as failed; exit status 0 when
every mutant is caught, 1 when one is missed, 2 when the check cannot run
(a corpus missing, a control caught, a fuzzer or table that did not run).
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOP = pathlib.Path(__file__).resolve().parent.parent.parent

# machine: (its sources, its table, its fuzzer, its include folder,
# sources it links unchanged and their folder, libraries)
MACHINES = {
    "rotation": (["autorotate/rotation_policy.cpp", "autorotate/autorotatelib.cpp"],
                 "tests/unit/tables/rotation_policy.t", "tests/fuzz/fuzz_rotation_policy.cpp", "autorotate", [], None, []),
    "give-way": (["buttons/give_way.cpp"], "tests/unit/tables/give_way.t", "tests/fuzz/fuzz_give_way.cpp", "buttons",
                 [], None, []),
    "press-path": (["buttons/press_path.cpp", "buttons/kmabuttonslib.cpp"], "tests/unit/tables/press_path.t",
                   "tests/fuzz/fuzz_press_path.cpp", "buttons", ["common/action_line.cpp"], "common", ["-lX11", "-lacl"]),
}
# The tables' runner links every machine: the mutant's from its copy, the
# others as they stand.
RUNNER = "tests/unit/table_runner.cpp"
RUNNER_SOURCES = ["autorotate/rotation_policy.cpp", "autorotate/autorotatelib.cpp", "buttons/give_way.cpp",
                  "buttons/press_path.cpp", "buttons/kmabuttonslib.cpp", "common/action_line.cpp"]

# name, machine, file, the text as it stands, the text of the mutant
MUTANTS = [
    ("our screen change counted as a turn by hand", "rotation", "autorotate/rotation_policy.cpp",
     "if (before < 0 || e.value) return;", "if (before < 0) return;"),
    ("a failed turn never tried again", "rotation", "autorotate/rotation_policy.cpp",
     "        s.retry_armed = true;\n        act(out, kind::arm_retry, static_cast<int>(s.retry_ms));",
     "        s.retry_armed = false;"),
    ("a failed turn counted as made", "rotation", "autorotate/rotation_policy.cpp",
     "    } else if (s.failed_turn != angle && rotation_following(s)) {",
     "    } else if ((s.applied = angle, s.failed_turn != angle) && rotation_following(s)) {"),
    ("a refused claim published as following", "rotation", "autorotate/rotation_policy.cpp",
     'case claim_state::refused: return "accelerometer refused: " + s.refusal;',
     'case claim_state::refused: return "following the accelerometer";'),
    ("an undo that never unlocks", "rotation", "autorotate/rotation_policy.cpp",
     "if (s.panel == s.undo_angle || s.panel == s.undo_angle_too || s.panel == s.undo_angle_ours) {",
     "if (false) {"),
    ("an undo only to where the panel lay just before", "rotation", "autorotate/rotation_policy.cpp",
     "if (s.panel == s.undo_angle || s.panel == s.undo_angle_too || s.panel == s.undo_angle_ours) {",
     "if (s.panel == s.undo_angle) {"),
    ("the service's vanishing that keeps the claim", "rotation", "autorotate/rotation_policy.cpp",
     "        s.service = false;\n        s.has_accelerometer = false;\n        s.claim = claim_state::none;",
     "        s.service = false;\n        s.has_accelerometer = false;"),
    ("a reading that skips the retry's pause", "rotation", "autorotate/rotation_policy.cpp",
     "    if (s.failed_turn == angle && s.retry_armed) return;\n", ""),
    ("a stop that leaves a timer armed", "rotation", "autorotate/rotation_policy.cpp",
     "        end_hold(s, out);\n        end_retry(s, out);\n        if (s.keep_retry_armed)",
     "        if (s.keep_retry_armed)"),
    ("no keep after a turn of ours", "rotation", "autorotate/rotation_policy.cpp",
     "        act(out, kind::store_profile, angle);\n        want_keep(s, out);",
     "        act(out, kind::store_profile, angle);"),
    ("a failed keep never tried again", "rotation", "autorotate/rotation_policy.cpp",
     "        s.keep_retry_armed = true;\n        act(out, kind::arm_keep_retry, static_cast<int>(s.keep_retry_ms));",
     ""),
    ("a lock by a turn by hand while nothing follows", "rotation", "autorotate/rotation_policy.cpp",
     "    if (!rotation_following(s)) return;\n    s.locked = true;", "    s.locked = true;"),
    ("laid flat, a failed turn still tried again", "rotation", "autorotate/rotation_policy.cpp",
     "    if (wanted_angle(s) == s.target) return;\n    end_retry(s, out);", "    if (wanted_angle(s) == s.target) return;"),
    ("another program's turn right after ours taken for ours", "rotation", "autorotate/rotation_policy.cpp",
     "    if (ok && s.panel >= 0 && s.panel != angle) {", "    if (false) {"),
    ("the lock that lets go of the accelerometer", "rotation", "autorotate/rotation_policy.cpp",
     "    const bool want = s.has_accelerometer;", "    const bool want = !s.locked && s.has_accelerometer;"),
    ("an unlock that waits for the next reading", "rotation", "autorotate/rotation_policy.cpp",
     "        apply_at_once(s, out);\n        act(out, kind::notify_unlocked, 0, \"following the accelerometer\");",
     "        act(out, kind::notify_unlocked, 0, \"following the accelerometer\");"),
    ("a turn to the device while following", "rotation", "autorotate/rotation_policy.cpp",
     "    return s.locked && !s.stopped && angle >= 0", "    return !s.stopped && angle >= 0"),
    ("a turn to the device that an undo still unlocks", "rotation", "autorotate/rotation_policy.cpp",
     "    s.locked_by = lock_origin::user;\n    s.undo_angle = s.undo_angle_too = s.undo_angle_ours = -1;\n    s.target",
     "    s.target"),
    ("a second turn by hand lifts the lock", "rotation", "autorotate/rotation_policy.cpp",
     "if (s.panel == s.undo_angle || s.panel == s.undo_angle_too || s.panel == s.undo_angle_ours) {", "if (true) {"),
    ("another program's turn right after ours never locks", "rotation", "autorotate/rotation_policy.cpp",
     "        if (!hand_seen) {\n            turned_by_hand(s, angle, -1, out);",
     "        if (!hand_seen && s.locked) {\n            turned_by_hand(s, angle, -1, out);"),
    ("an unlock said while locked again (lock, unlock, lock while the claim is on its way)", "rotation",
     "autorotate/rotation_policy.cpp", "void lock_down(rotation_state &s, actions &out) {\n    s.unlock_untold = false;",
     "void lock_down(rotation_state &s, actions &out) {"),
    ("a keep that fails again after it had worked told to nobody", "rotation", "autorotate/rotation_policy.cpp",
     "    if (ok) {\n        s.keep_failed = false;", "    if (ok) {"),
    ("a new run of failures that waits out the old run's pause", "rotation", "autorotate/rotation_policy.cpp",
     "    s.failed_turn = -1;\n    s.retry_ms = 0;", "    s.failed_turn = -1;"),
    ("a retry's pause that never grows", "rotation", "autorotate/rotation_policy.cpp",
     "std::min(ms * 2, rotation_retry_last_ms)", "std::min(ms, rotation_retry_last_ms)"),
    ("locked from the start, the device unknown until it moves", "rotation", "autorotate/rotation_policy.cpp",
     "        if (s.locked && s.orientation >= 0) s.first_orientation = false;\n", ""),
    ("an unlock's turn swallowed by a turn already lost to a turn by hand", "rotation", "autorotate/rotation_policy.cpp",
     "    } else if (hand_seen) {", "    } else if (false) {"),
    ("a turn lost to a turn by hand waits out a pause", "rotation", "autorotate/rotation_policy.cpp",
     "if (s.target != angle || ok || hand_seen) {", "if (s.target != angle || ok) {"),
    ("a keep refused every time tried for as long as the session lasts", "rotation", "autorotate/rotation_policy.cpp",
     "    } else if (!ok && s.keep_retry_ms == rotation_retry_last_ms) {", "    } else if (false) {"),
    ("a keep given up on never tried again at a change of the lock", "rotation", "autorotate/rotation_policy.cpp",
     "    if (s.keep_given_up) want_keep(s, out);\n", ""),
    ("a keep given up on after the first failure", "rotation", "autorotate/rotation_policy.cpp",
     "    } else if (!ok && s.keep_retry_ms == rotation_retry_last_ms) {",
     "    } else if (!ok && s.keep_retry_ms >= rotation_retry_first_ms) {"),
    ("a shortcut never put back at a stop", "give-way", "buttons/give_way.cpp",
     "            act(out, kind::put_back, looked_at(s), s.custom);\n        }\n        s.stopped = true;",
     "        }\n        s.stopped = true;"),
    ("a shortcut never put back when the key stays held", "give-way", "buttons/give_way.cpp",
     "            act(out, kind::put_back, looked_at(s), s.custom);\n            taken_by_another(s, out);",
     "            taken_by_another(s, out);"),
    ("a key removed without asking the settings daemon", "give-way", "buttons/give_way.cpp",
     "        s.step = give_way_step::daemon;\n        act(out, kind::ask_daemon);",
     "        s.step = give_way_step::removing;\n        act(out, kind::remove_shortcut, looked_at(s));"),
    ("the keyboard map's change of the keys never heeded", "give-way", "buttons/give_way.cpp",
     "        if (s.step != give_way_step::starting && s.step != give_way_step::finished) s.grabbed = e.grabbed;\n",
     ""),
    ("a key's auto-repeat counted as a press", "press-path", "buttons/press_path.cpp",
     "        if (repeat) return out;\n", ""),
    ("a reading kept after what it rests on changed", "press-path", "buttons/press_path.cpp",
     "            b.read_kept = false;\n", ""),
    ("a hotkey sent at the press", "press-path", "buttons/press_path.cpp",
     "            b.pending = b.down;", "            out.push_back({ak::send, e.button, false});"),
    ("a judgement kept on a user database nobody watches", "press-path", "buttons/press_path.cpp",
     "b.judged = e.lasting && b.read_kept;", "b.judged = b.read_kept;"),
    ("an untrusted command run", "press-path", "buttons/press_path.cpp",
     "        if (e.ok) out.push_back({ak::run, e.button, false});", "        out.push_back({ak::run, e.button, false});"),
    ("a moved key still taken as held", "press-path", "buttons/press_path.cpp",
     "        b.down = false;\n        b.pending = false;\n        return out;", "        b.pending = false;\n        return out;"),
    ("the keyboard's repeat rate read once", "press-path", "buttons/press_path.cpp",
     "        state.repeat_delay = e.delay;\n", ""),
    ("a hold that takes a new repeat delay at once", "press-path", "buttons/press_path.cpp",
     "            b.hold_delay = std::max(b.hold_delay, e.delay);\n", ""),
    ("a key held across the X server's clock wrap acting twice", "press-path", "buttons/kmabuttonslib.cpp",
     "const unsigned long since = (now - last_press) & 0xffffffffUL;", "const unsigned long since = now - last_press;"),
    ("the first repeat's delay forgotten", "press-path", "buttons/kmabuttonslib.cpp",
     "return since <= static_cast<unsigned long>(delay) + interval + slack;",
     "return since <= static_cast<unsigned long>(interval) + slack;"),
    ("a press soon after a release taken for a repeat", "press-path", "buttons/kmabuttonslib.cpp",
     "    if (!down) return false;\n    // X times", "    // X times"),
    ("a stop that leaves a try armed", "give-way", "buttons/give_way.cpp",
     "        if (s.step == give_way_step::releasing) act(out, kind::cancel_try);\n", ""),
    ("a stand-down never told", "give-way", "buttons/give_way.cpp",
     "            act(out, kind::notify_stands_down, looked_at(s), s.custom);\n", ""),
    ("a hold twice as long before a turn", "rotation", "autorotate/rotation_policy.cpp",
     "act(out, kind::arm_hold, static_cast<int>(rotation_hold_ms));",
     "act(out, kind::arm_hold, static_cast<int>(2 * rotation_hold_ms));"),
    ("a retry's pause that grows past the longest", "rotation", "autorotate/rotation_policy.cpp",
     "std::min(ms * 2, rotation_retry_last_ms)",
     "ms * 2"),
    ("a refused claim not said on standard error", "rotation", "autorotate/rotation_policy.cpp",
     "        act(out, kind::say_refused, 0, e.text);\n",
     ""),
    ("an unlock answered by a refusal not said as an unlock", "rotation", "autorotate/rotation_policy.cpp",
     "act(out, kind::notify_refused, 0, e.text, s.unlock_untold);",
     "act(out, kind::notify_refused, 0, e.text, false);"),
    ("an unlock without an accelerometer said again later", "rotation", "autorotate/rotation_policy.cpp",
     "    s.unlock_untold = false;\n    act(out, kind::notify_unlocked, 0, \"no accelerometer\");",
     "    act(out, kind::notify_unlocked, 0, \"no accelerometer\");"),
    ("a screen change that leaves the panel where it lay taken for a turn by hand", "rotation", "autorotate/rotation_policy.cpp",
     "if (e.number < 0 || e.number == s.panel) return;",
     "if (e.number < 0) return;"),
    ("locked, the device that moves still unknown", "rotation", "autorotate/rotation_policy.cpp",
     "            if (s.claim == claim_state::granted && s.orientation >= 0) s.first_orientation = false;\n",
     ""),
    ("a failed turn to the device not said", "rotation", "autorotate/rotation_policy.cpp",
     "        // Asked for while locked: said, and not tried again.\n        act(out, kind::turn_failed, angle);",
     "        // Asked for while locked: said, and not tried again."),
    ("a keep's failure said at every retry", "rotation", "autorotate/rotation_policy.cpp",
     "    } else if (!s.keep_failed) {",
     "    } else {"),
    ("the store's echo of a lock taken as the user's lock", "rotation", "autorotate/rotation_policy.cpp",
     "if (!s.settings_known || e.value == s.locked) return;",
     "if (!s.settings_known) return;"),
    ("an undo that unlocks without storing the unlock", "rotation", "autorotate/rotation_policy.cpp",
     "            act(out, kind::store_lock, 0, {}, false);\n            unlock(s, out);",
     "            unlock(s, out);"),
    ("a claim refused while locked never asked again at unlock", "rotation", "autorotate/rotation_policy.cpp",
     "    if (s.claim == claim_state::refused) s.claim = claim_state::none;\n    follow_or_release(s, out);\n    if (s.claim == claim_state::asking) {",
     "    follow_or_release(s, out);\n    if (s.claim == claim_state::asking) {"),
    ("a turn during a keep never kept", "rotation", "autorotate/rotation_policy.cpp",
     "        s.keep_again = false;\n        want_keep(s, out);",
     "        s.keep_again = false;"),
    ("the wait for the settings daemon said at every slow try", "give-way", "buttons/give_way.cpp",
     "if (s.tries == give_way_quick_tries) act",
     "if (s.tries >= give_way_quick_tries) act"),
    ("the slow tries as quick as the first", "give-way", "buttons/give_way.cpp",
     "static_cast<int>(give_way_pause_ms(s.tries))",
     "static_cast<int>(give_way_pause_ms(0))"),
    ("the user's own shortcut removed where a stock default exists", "give-way", "buttons/give_way.cpp",
     "if (!e.ok || e.text != s.custom) {",
     "if (!e.ok) {"),
    ("no key at all, not said", "give-way", "buttons/give_way.cpp",
     "        act(out, kind::say_none);\n",
     ""),
    ("a key taken not counted as ours at the end", "give-way", "buttons/give_way.cpp",
     "            s.grabbed[looked_at(s) - 1] = true;\n",
     ""),
    ("a new press keeps the hotkey of a press whose release was lost", "press-path", "buttons/press_path.cpp",
     "        b.pending = false;\n        // A reading made afresh",
     "        // A reading made afresh"),
    ("a judgement never made anew", "press-path", "buttons/press_path.cpp",
     "out.push_back({ak::judge, e.button, !b.judged});",
     "out.push_back({ak::judge, e.button, false});"),
    ("a hotkey sent at every release of the key", "press-path", "buttons/press_path.cpp",
     "            b.pending = false;\n            out.push_back({ak::send, e.button, false});",
     "            out.push_back({ak::send, e.button, false});"),
    ("a press that takes the last hold's repeat delay", "press-path", "buttons/press_path.cpp",
     "        b.hold_delay = state.repeat_delay;\n",
     ""),
    ("a moved key's hotkey sent at a release of its new code", "press-path", "buttons/press_path.cpp",
     "        b.down = false;\n        b.pending = false;\n        return out;",
     "        b.down = false;\n        return out;"),
    ("a first repeat a little late taken for a press (no slack)", "press-path", "buttons/kmabuttonslib.cpp",
     "constexpr unsigned long slack = 200;",
     "constexpr unsigned long slack = 0;"),
    ("the repeat's interval forgotten", "press-path", "buttons/kmabuttonslib.cpp",
     "return since <= static_cast<unsigned long>(delay) + interval + slack;",
     "return since <= static_cast<unsigned long>(delay) + slack;"),
]


INCLUDES = [str(TOP / d) for d in ("common", "autorotate", "buttons")]
SANITIZERS = "address,undefined"
TABLES = TOP / "tests" / "unit" / "tables"
CORPUS = TOP / "tests" / "fuzz" / "corpus"

# What a fuzzer prints when it finds something: a promise of its world
# broken, a sanitizer's report, a signal or a time or memory limit.
FINDINGS = ("broken: ", "ERROR: libFuzzer:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
            "ALARM: working on the last Unit")
ARTEFACTS = ("crash-", "leak-", "timeout-", "oom-", "slow-unit-")


class Unusable(Exception):
    """The check cannot tell a caught mutant from one it did not look at."""


class Objects:
    """The object files of the sources a mutant leaves as they stand, each
    compiled once for the tables' runner and once for the fuzzers (those
    instrumented for coverage, so that libFuzzer finds its way through the
    machine, not only through its world); a mutant compiles only the file
    it breaks, then links."""

    def __init__(self, work):
        self.folder = work / "objects"
        self.folder.mkdir()
        self.made = {}
        self.lock = threading.Lock()

    def compile(self, source, fuzz, includes=INCLUDES, out=None):
        flags = ["clang++", "-std=c++17", "-O1", "-g", "-w", "-c"] + [f"-I{i}" for i in includes]
        if fuzz:
            flags += [f"-fsanitize=fuzzer-no-link,{SANITIZERS}"]
        else:
            flags += [f'-DQUORVEL_TABLES="{TABLES}"']
        out = out or str(self.folder / f"{len(self.made)}-{pathlib.Path(source).stem}{'-fuzz' if fuzz else ''}.o")
        subprocess.run(flags + [source, "-o", out], check=True, capture_output=True)
        return out

    def standing(self, source, fuzz):
        """The object of a source of the tree as it stands."""
        key = (source, fuzz)
        with self.lock:
            if key not in self.made:
                self.made[key] = self.compile(str(TOP / source), fuzz, out=str(self.folder / f"{len(self.made)}.o"))
            return self.made[key]


def link(out, objects, fuzz, libraries=()):
    flags = ["clang++", "-g"] + ([f"-fsanitize=fuzzer,{SANITIZERS}"] if fuzz else [])
    libs = [] if fuzz else ["-lgtest", "-pthread"]
    subprocess.run(flags + objects + ["-o", out] + libs + list(libraries), check=True, capture_output=True)


def caught_by_table(binary, table):
    """Whether a row of the table fails; a runner that read no row or
    failed otherwise is no answer."""
    run = subprocess.run([binary, str(table)], capture_output=True, text=True, errors="replace")
    ran = re.search(r"\[==========\] (\d+) tests? from .* ran\.", run.stdout)
    if not ran or int(ran.group(1)) == 0:
        raise Unusable(f"the table {table} ran no row: {(run.stdout + run.stderr).strip()[-400:]}")
    failed_rows = "[  FAILED  ]" in run.stdout
    if (run.returncode != 0) != failed_rows:
        raise Unusable(f"the table's runner ended with {run.returncode}: {run.stderr.strip()[-400:]}")
    return failed_rows


def caught_by_fuzzer(binary, corpus, seconds, work):
    """Whether the fuzzer finds something within its time: (found, time,
    what it said). It ending otherwise than by a finding or by its time
    being over is no answer."""
    scratch = pathlib.Path(tempfile.mkdtemp(dir=work))
    (scratch / "new").mkdir()
    began = time.monotonic()
    run = subprocess.run([binary, f"-max_total_time={seconds}", "-rss_limit_mb=1024", f"-artifact_prefix={scratch}/",
                          str(scratch / "new"), str(corpus)],
                         capture_output=True, cwd=scratch, text=True, errors="replace")
    took = time.monotonic() - began
    lines = run.stderr.splitlines()
    said = next((line for line in lines if line.startswith("broken: ")), "") or \
        next((line for line in lines if any(f in line for f in FINDINGS)), "")
    artefacts = [f.name for f in scratch.iterdir() if f.name.startswith(ARTEFACTS)]
    if said or artefacts:
        return True, took, said or f"artefact {artefacts[0]}"
    done = any(line.startswith("Done ") for line in lines)
    if run.returncode != 0 or not done:
        raise Unusable(f"the fuzzer ended with {run.returncode} and no finding: {run.stderr.strip()[-400:]}")
    return False, took, ""


def corpus_of(corpora, fuzzer):
    corpus = corpora / pathlib.Path(fuzzer).stem
    if not corpus.is_dir() or not any(corpus.iterdir()):
        raise Unusable(f"no seeds for {pathlib.Path(fuzzer).stem} in {corpus}")
    return corpus


def try_mutant(mutant, objects, work, corpora, seconds):
    """(name, caught by the table, caught by the fuzzer, time, finding) of
    one mutant; a control (before == after) changes nothing."""
    name, machine, path, before, after = mutant
    sources, table, fuzzer, include, shared, shared_include, libraries = MACHINES[machine]
    corpus = corpus_of(corpora, fuzzer)
    text = (TOP / path).read_text()
    if before != after and text.count(before) != 1:
        raise Unusable(f"{name}: the rule to break is not found once in {path}")
    copy = work / re.sub(r"[^a-z0-9]+", "-", name.lower())
    (copy / include).mkdir(parents=True)
    for f in (TOP / include).iterdir():
        if f.suffix in (".h", ".cpp"):
            shutil.copy(f, copy / include / f.name)
    (copy / path).write_text(text.replace(before, after))
    # Only the broken file is compiled anew, against the copy's headers
    # (the same as the tree's: a mutant breaks a rule of a source, never a
    # header).
    includes = [str(copy / include)] + INCLUDES
    broken_table = objects.compile(str(copy / path), False, includes, str(copy / "broken.o"))
    broken_fuzz = objects.compile(str(copy / path), True, includes, str(copy / "broken-fuzz.o"))
    link(str(copy / "table"), [objects.standing(RUNNER, False)] +
         [broken_table if s == path else objects.standing(s, False) for s in RUNNER_SOURCES], False, ["-lX11", "-lacl"])
    link(str(copy / "fuzz"), [objects.standing(fuzzer, True)] +
         [broken_fuzz if s == path else objects.standing(s, True) for s in sources + shared], True, libraries)
    by_table = caught_by_table(str(copy / "table"), TOP / table)
    by_fuzzer, took, said = caught_by_fuzzer(str(copy / "fuzz"), corpus, seconds, work)
    return name, by_table, by_fuzzer, took, said


def controls(machines):
    """A copy of each machine with nothing changed."""
    return [(f"no change to the {m} machine", m, MACHINES[m][0][0], "", "") for m in machines]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--seconds", type=int, default=60, help="the fuzzer's time for each mutant")
    parser.add_argument("--only", help="the mutants whose name holds this text")
    parser.add_argument("--corpus", type=pathlib.Path, default=CORPUS, help="the folder of the fuzzers' seeds")
    # The processors this run may use (taskset's, a container's), as the
    # test command's JOBS says or else all of them, four at the most.
    usable = int(os.environ.get("JOBS") or 0) or len(os.sched_getaffinity(0))
    parser.add_argument("--jobs", type=int, default=min(usable, 4), help="mutants tried at once")
    args = parser.parse_args(argv)
    chosen = [m for m in MUTANTS if not args.only or args.only in m[0]]
    if not chosen:
        print(f"no mutant's name holds {args.only!r}", file=sys.stderr)
        return 2
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-mutants."))
    objects = Objects(work)
    passed = failed = 0
    began = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
            def each(mutants):
                return pool.map(lambda m: try_mutant(m, objects, work, args.corpus, args.seconds), mutants)
            # The controls first: with nothing changed, nothing may be found.
            for name, by_table, by_fuzzer, took, said in each(controls(sorted({m[1] for m in chosen}))):
                if by_table or by_fuzzer:
                    raise Unusable(f"{name} was caught ({'table' if by_table else ''} {said}): the check is broken")
                print(f"ok: {name}: table passed, fuzzer found nothing in {took:.1f} s", flush=True)
            for name, by_table, by_fuzzer, took, said in each(chosen):
                ok = by_table and by_fuzzer
                passed += ok
                failed += not ok
                print(f"{'ok' if ok else 'FAIL'}: {name}: table {'caught' if by_table else 'MISSED'}, "
                      f"fuzzer {'caught' if by_fuzzer else 'MISSED'} in {took:.1f} s"
                      f"{' (' + said + ')' if said else ''}", flush=True)
    except Unusable as why:
        print(f"error: {why}", file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed in {time.monotonic() - began:.0f} s")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

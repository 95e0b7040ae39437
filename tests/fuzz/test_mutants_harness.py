"""The mutant run's own proof: it must tell a caught mutant from one it did
not look at. A missing or empty corpus, a table or fuzzer that did not run,
a mutant that changes nothing and a control that is caught each make the
run fail, never pass."""
import pathlib
import shutil
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import mutants  # noqa: E402

# A rule of the press path that no mutant may leave as it stands.
RULE = "        if (e.ok) out.push_back({ak::run, e.button, false});"
UNTRUSTED = "an untrusted command run"


def run(capsys, *words):
    status = mutants.main(["--seconds", "3", "--jobs", "2", *words])
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def seeds(tmp_path):
    """A copy of the committed seeds the test may take apart."""
    corpus = tmp_path / "corpus"
    shutil.copytree(mutants.CORPUS, corpus)
    return corpus


def test_a_caught_mutant_passes(capsys, seeds):
    status, out, err = run(capsys, "--corpus", str(seeds), "--only", UNTRUSTED)
    assert status == 0, out + err
    assert "ok: no change to the press-path machine: table passed, fuzzer found nothing" in out
    assert f"ok: {UNTRUSTED}: table caught, fuzzer caught" in out
    assert "broken: " in out, "the fuzzer's finding is named"


@pytest.mark.parametrize("how", ["missing", "empty"])
def test_a_corpus_missing_or_empty_fails(capsys, seeds, how):
    shutil.rmtree(seeds / "fuzz_press_path")
    if how == "empty":
        (seeds / "fuzz_press_path").mkdir()
    status, out, err = run(capsys, "--corpus", str(seeds), "--only", UNTRUSTED)
    assert status == 2, out + err
    assert "error: no seeds for fuzz_press_path" in err
    assert f"ok: {UNTRUSTED}" not in out


def test_a_mutant_that_changes_nothing_is_missed(capsys, monkeypatch):
    monkeypatch.setattr(mutants, "MUTANTS", [("nothing changed", "press-path", "buttons/press_path.cpp", RULE, RULE)])
    status, out, err = run(capsys)
    assert status == 1, out + err
    assert "FAIL: nothing changed: table MISSED, fuzzer MISSED" in out
    assert "0 passed, 1 failed" in out


def test_a_caught_control_fails_the_run(capsys, monkeypatch):
    broken = ("a control that changes a rule", "press-path", "buttons/press_path.cpp", RULE,
              "        out.push_back({ak::run, e.button, false});")
    monkeypatch.setattr(mutants, "controls", lambda machines: [broken])
    status, out, err = run(capsys, "--only", UNTRUSTED)
    assert status == 2, out + err
    assert "the check is broken" in err


def test_a_rule_not_found_fails_the_run(capsys, monkeypatch):
    monkeypatch.setattr(mutants, "MUTANTS", [("a rule long gone", "press-path", "buttons/press_path.cpp",
                                              "no such line", "")])
    status, out, err = run(capsys)
    assert status == 2, out + err
    assert "the rule to break is not found once" in err


def test_a_fuzzer_or_table_that_did_not_run_is_no_answer(tmp_path):
    """libFuzzer ends with status 1 at once on a corpus it cannot read, and
    the tables' runner on a table it cannot read: neither is a finding."""
    objects = mutants.Objects(tmp_path)
    fuzzer = str(tmp_path / "fuzz")
    sources, table, source, *_ = mutants.MACHINES["press-path"]
    mutants.link(fuzzer, [objects.standing(source, True)] +
                 [objects.standing(s, True) for s in sources + ["common/action_line.cpp"]], True, ["-lX11", "-lacl"])
    with pytest.raises(mutants.Unusable, match="no finding"):
        mutants.caught_by_fuzzer(fuzzer, tmp_path / "no-such-corpus", 3, tmp_path)
    runner = str(tmp_path / "table")
    mutants.link(runner, [objects.standing(mutants.RUNNER, False)] +
                 [objects.standing(s, False) for s in mutants.RUNNER_SOURCES], False, ["-lX11", "-lacl"])
    with pytest.raises(mutants.Unusable, match="ran no row"):
        mutants.caught_by_table(runner, tmp_path / "no-such-table.t")
    assert mutants.caught_by_table(runner, mutants.TOP / table) is False

"""python3 -m ktl1920 group: what it refuses before it reaches a cluster."""

import subprocess
import sys

import pytest

from conftest import REFERENCE, SAMPLE


@pytest.mark.parametrize("args,message", [
    (["missing.csv"], "cannot read the input missing.csv"),
    (["--column-map", "missing.map", "EXTRACT"], "missing.map"),
    (["--column-map", "BADMAP", "EXTRACT"], "line 1"),
    (["--send-reference", "--ref", "SAMPLE", "EXTRACT"], "lacks ValidationLists.csv.enc"),
    # ktl group's refusals, from the same native code: no output is a file the run reads.
    (["EXTRACT", "-o", "SAMEPREFIX"], "x.episodes.csv is the input; choose another -o"),
    (["--key-file", "KEYCOPY", "EXTRACT", "-o", "KEYPREFIX"], "is the key file"),
    (["--column-map", "MAPCOPY", "EXTRACT", "-o", "MAPPREFIX"], "is the column map"),
])
def test_the_command_refuses_bad_arguments_before_starting(tmp_path, args, message):
    bad_map = tmp_path / "bad.map"
    bad_map.write_text("this is not a map\n")
    extract = tmp_path / "x.csv"
    extract.write_bytes((SAMPLE / "episodes.csv").read_bytes())
    if "SAMEPREFIX" in args:
        (tmp_path / "x.episodes.csv").symlink_to(extract)
    (tmp_path / "k.spells.csv").write_bytes((SAMPLE / "sample.key").read_bytes())
    (tmp_path / "m.errors.csv").write_text("@spell-key = PROCODET, PROVSPNO\nAge = STARTAGE\n")
    names = {"EXTRACT": str(extract), "BADMAP": str(bad_map), "SAMPLE": str(SAMPLE),
             "SAMEPREFIX": str(tmp_path / "x"), "KEYCOPY": str(tmp_path / "k.spells.csv"),
             "KEYPREFIX": str(tmp_path / "k"), "MAPCOPY": str(tmp_path / "m.errors.csv"),
             "MAPPREFIX": str(tmp_path / "m")}
    args = [names.get(a, a) for a in args]
    if "--ref" not in args:
        args = ["--ref", str(REFERENCE)] + args
    done = subprocess.run([sys.executable, "-m", "ktl1920", "group", "--local", "1", *args],
                          cwd=tmp_path, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 2
    assert message in done.stderr.decode()


def test_a_cluster_lost_mid_run_is_one_line_and_leaves_no_file(tmp_path, monkeypatch, capsys):
    distributed = pytest.importorskip("dask.distributed")
    from distributed.comm.core import CommClosedError
    from ktl1920 import cli

    class LostFuture:
        key = "partition-0"

        def result(self):
            raise CommClosedError("the scheduler went away")

    class LostClient:
        def __init__(self, *args, **kwargs):
            pass

        def compute(self, results):
            return [LostFuture()]

        def close(self):
            raise OSError("the scheduler is gone")

    monkeypatch.setattr(distributed, "Client", LostClient)
    monkeypatch.setattr(distributed, "as_completed", lambda futures: iter(futures))
    extract = tmp_path / "x.csv"
    extract.write_bytes((SAMPLE / "episodes.csv").read_bytes())
    status = cli.main(["group", "--scheduler", "tcp://127.0.0.1:1", "--ref", str(REFERENCE),
                       str(extract), "-o", str(tmp_path / "out"), "--quiet"])
    err = capsys.readouterr().err
    assert status == 2
    assert err.count("\n") == 1 and "the scheduler went away" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.csv"]

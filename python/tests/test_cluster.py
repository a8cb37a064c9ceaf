"""ktl1920.dask on a real cluster: a `dask scheduler` and three `dask worker` processes on
127.0.0.1, as a deployment over several machines runs them."""

import os
import signal
import subprocess
import sys
import time

import dask
import dask.dataframe as dd
import pandas as pd
import pytest
from distributed import Client, as_completed

import ktl1920.dask as kd
from ktl1920.plugin import frame_from_csv
from conftest import KEY_FILE, REFERENCE, SAMPLE, run_ktl

WORKERS = 3


def _dask_command():
    beside = os.path.join(os.path.dirname(sys.executable), "dask")
    return [beside] if os.path.exists(beside) else [sys.executable, "-m", "dask"]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    work = tmp_path_factory.mktemp("cluster")
    scheduler_file = work / "scheduler.json"
    env = dict(os.environ, KTL_TEST_WORKER_KEY=KEY_FILE.read_text().strip())
    env.pop("KTL_REFERENCE_KEY", None)
    env.pop("KTL_REFERENCE_KEY_FILE", None)
    logs = open(work / "cluster.log", "wb")
    processes = [subprocess.Popen(
        _dask_command() + ["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                           "--scheduler-file", str(scheduler_file)],
        env=env, stdout=logs, stderr=logs, cwd=work)]
    deadline = time.monotonic() + 60
    while not scheduler_file.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    workers = {}
    for i in range(WORKERS):
        name = "worker-%d" % i
        workers[name] = subprocess.Popen(
            _dask_command() + ["worker", "--scheduler-file", str(scheduler_file), "--host",
                               "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard",
                               "--name", name, "--local-directory", str(work / name)],
            env=env, stdout=logs, stderr=logs, cwd=work)
        processes.append(workers[name])
    client = Client(scheduler_file=str(scheduler_file), timeout=60)
    try:
        client.wait_for_workers(WORKERS, timeout=60)
        yield client, workers
    finally:
        client.close()
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
        for p in processes:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        logs.close()


@pytest.fixture(scope="module")
def replicated(tmp_path_factory):
    """The sample extract 20 times over, each copy's spell numbers given two digits of their own
    so that no spell key comes back, and ktl group --threads 1's three files for it."""
    work = tmp_path_factory.mktemp("replicated")
    lines = (SAMPLE / "episodes.csv").read_text().splitlines(keepends=True)
    path = work / "episodes.csv"
    copies = []
    for copy in range(20):
        for line in lines[1:]:
            provider, spell, rest = line.split(",", 2)
            copies.append("%s,%s%02d,%s" % (provider, spell, copy, rest))
    path.write_text(lines[0] + "".join(copies))
    run_ktl(path, "-o", work / "ktl", "--threads", "1")
    expected = [frame_from_csv((work / ("ktl.%s.csv" % part)).read_bytes())
                for part in ("episodes", "spells", "errors")]
    return path, expected


def _read(path, partitions):
    return dd.read_csv(path, dtype=str, keep_default_na=False,
                       blocksize=os.path.getsize(path) // partitions + 1)


def _assert_equal(got, expected):
    for a, b in zip(got, expected):
        pd.testing.assert_frame_equal(a.reset_index(drop=True), b)


def test_workers_group_as_ktl_and_prepare_once_each(cluster, replicated):
    client, _ = cluster
    path, expected = replicated
    ddf = kd.partition_by_spell(_read(path, 30))
    reference = kd.ReferenceFiles.from_folder(REFERENCE)
    result = kd.group_episodes(ddf, reference, key_file=KEY_FILE)
    _assert_equal(dask.compute(*result), expected)
    counts = client.run(kd.preparation_counts)
    assert len(counts) == WORKERS
    assert all(c == {reference.fingerprint: 1} for c in counts.values()), counts


def test_an_input_that_splits_spells_fails_with_the_documented_error(cluster, replicated):
    path, _ = replicated
    frame = pd.read_csv(path, dtype=str, keep_default_na=False)
    ddf = dd.from_pandas(frame, npartitions=7, sort=False)
    keys = (frame.PROCODET + ":" + frame.PROVSPNO).tolist()
    starts = [len(ddf.get_partition(i)) for i in range(6)]
    borders = [sum(starts[:i + 1]) for i in range(6)]
    assert any(keys[b - 1] == keys[b] for b in borders)  # the fixture does split a spell
    with pytest.raises(kd.SpellSplitError, match="must lie in one partition"):
        dask.compute(*kd.group_episodes(ddf, REFERENCE, key_file=KEY_FILE))


@pytest.mark.parametrize("key,error,message", [
    ("KTL_TEST_WORKER_KEY", kd.PreparationError, "ValidationLists.csv.enc"),
    ("KTL_TEST_NO_SUCH_KEY", RuntimeError, "not set on this worker"),
])
def test_a_failed_preparation_fails_the_task_with_its_report(cluster, replicated, key, error,
                                                             message):
    # A reference set the workers have not prepared yet, without its manifest: one file cut
    # short, which the plug-in's own preparation finds.
    good = kd.ReferenceFiles.from_folder(REFERENCE)
    files = dict(good.files, **{"Lists.csv.enc": good.files["Lists.csv.enc"][:100]})
    del files[kd.MANIFEST_NAME]
    broken = kd.ReferenceFiles(files, "broken-for-" + key)
    path, _ = replicated
    with pytest.raises(error, match=message) as caught:
        dask.compute(*kd.group_episodes(kd.partition_by_spell(_read(path, 3)), broken, key=key))
    if error is kd.PreparationError:
        assert caught.value.report["Files"]


@pytest.mark.parametrize("where", ["scheduler", "local"])
def test_the_command_writes_ktls_three_files(cluster, replicated, tmp_path, where):
    client, _ = cluster
    path, _ = replicated
    if where == "scheduler":
        source, args = path, ["--scheduler", client.scheduler.address, "--send-reference",
                              "--key-env", "KTL_TEST_WORKER_KEY",
                              "--blocksize", str(os.path.getsize(path) // 25)]
    else:
        source = SAMPLE / "episodes.csv"
        args = ["--local", "2", "--blocksize", "100000"]
    env = dict(os.environ, KTL_REFERENCE_KEY_FILE=str(KEY_FILE))
    # A link planted where an old run kept its temporary file is never written through.
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"untouched")
    (tmp_path / "dask.spells.csv.partial").symlink_to(victim)
    done = subprocess.run([sys.executable, "-m", "ktl1920", "group", *args, "--ref",
                           str(REFERENCE), str(source), "-o", str(tmp_path / "dask")],
                          env=env, stderr=subprocess.PIPE, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    assert b"spells" in done.stderr
    run_ktl(source, "-o", tmp_path / "ktl", "--threads", "1")
    for part in ("episodes", "spells", "errors"):
        assert (tmp_path / ("dask.%s.csv" % part)).read_bytes() == \
            (tmp_path / ("ktl.%s.csv" % part)).read_bytes(), part
    assert victim.read_bytes() == b"untouched"
    assert sorted(p.name for p in tmp_path.iterdir() if ".partial" in p.name) == \
        ["dask.spells.csv.partial"]


def test_losing_a_worker_mid_run_still_gives_complete_output(cluster, replicated):
    client, workers = cluster
    path, expected = replicated
    ddf = kd.partition_by_spell(_read(path, 60))
    results, _ = kd.grouped_partitions(ddf, REFERENCE, key="KTL_TEST_WORKER_KEY")
    futures = client.compute(results)
    done = as_completed(futures)
    next(done)
    processing = client.processing()
    names = {addr: info["name"] for addr, info in client.scheduler_info()["workers"].items()}
    victim = next(names[a] for a, tasks in processing.items() if tasks)
    finished_before = sum(f.done() for f in futures)
    os.kill(workers[victim].pid, signal.SIGKILL)
    workers[victim].wait()
    assert finished_before < len(futures)
    parts = client.gather(futures)
    _assert_equal([pd.concat([p[i] for p in parts], ignore_index=True) for i in range(3)],
                  expected)
    assert len(client.scheduler_info()["workers"]) == WORKERS - 1

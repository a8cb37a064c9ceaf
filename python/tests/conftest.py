"""Shared fixtures: the built ktl, the sample reference set encrypted by the build, and the
bundled sample data. CTest passes their places; run by hand, they default to build/release."""

import os
import subprocess
from pathlib import Path

import pytest

import ktl1920

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "release"


def _setting(name, default):
    return Path(os.environ.get(name, default))


KTL = _setting("KTL_TEST_KTL", BUILD / "tools" / "ktl" / "ktl")
REFERENCE = _setting("KTL_TEST_REFERENCE", BUILD / "sample-reference")
SAMPLE = _setting("KTL_TEST_SAMPLE", ROOT / "data" / "sample")
KEY_FILE = SAMPLE / "sample.key"

# The programs the tests start import the package as this process does, from any folder.
os.environ["PYTHONPATH"] = os.pathsep.join(
    os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)


@pytest.fixture(scope="session")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("ktl1920")


@pytest.fixture
def plugin():
    """The plug-in prepared with the sample set (again for each test: some tests leave it
    unprepared, and it is one object per process)."""
    p = ktl1920.Plugin()
    p.prepare(REFERENCE, key_file=KEY_FILE)
    return p


def run_ktl(*args, cwd=None):
    """Runs the built ktl group with the sample set; returns its exit status."""
    env = dict(os.environ, KTL_REFERENCE_KEY_FILE=str(KEY_FILE))
    env.pop("KTL_REFERENCE_KEY", None)
    done = subprocess.run([str(KTL), "group", "--ref", str(REFERENCE), "--quiet", *map(str, args)],
                          env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode in (0, 1), done.stderr.decode()
    return done.returncode


@pytest.fixture(scope="session")
def ktl_episodes(tmp_path_factory):
    """ktl group --threads 1 on the sample extract: the prefix of its three CSV files."""
    prefix = tmp_path_factory.mktemp("ktl-episodes") / "out"
    run_ktl(SAMPLE / "episodes.csv", "-o", prefix, "--threads", "1")
    return prefix

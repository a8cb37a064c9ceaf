"""ktl1920.dask in one process (Dask's synchronous scheduler): the partition contract, the
helper that meets it, and the reference files as bytes."""

import dask
import dask.dataframe as dd
import pandas as pd
import pytest

import ktl1920
import ktl1920.dask as kd
from ktl1920 import _native
from conftest import KEY_FILE, REFERENCE, SAMPLE


@pytest.fixture(autouse=True)
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


def _frame():
    return pd.read_csv(SAMPLE / "episodes.csv", dtype=str, keep_default_na=False)


def _cut(frame, sizes):
    """A Dask DataFrame whose partitions hold the given numbers of rows, in order."""
    parts, start = [], 0
    for size in sizes:
        parts.append(frame.iloc[start:start + size])
        start += size
    parts.append(frame.iloc[start:])
    return dd.from_delayed([dask.delayed(p) for p in parts], meta=frame.head(0))


def test_a_straddling_spell_fails_with_the_documented_error(plugin):
    frame = _frame()
    # Rows 0 and 1 are the two episodes of one spell.
    assert frame.PROVSPNO[0] == frame.PROVSPNO[1]
    result = kd.group_episodes(_cut(frame, [1, 500]), REFERENCE, key_file=KEY_FILE)
    with pytest.raises(kd.SpellSplitError, match="RY6:100003 has rows in partitions 0 and 1"):
        dask.compute(*result)


@pytest.mark.parametrize("sizes", [[1, 500, 700], [0, 2, 0, 1, 300], [1, 1, 1, 1, 999]])
def test_partition_by_spell_moves_borders_and_keeps_ktls_output(plugin, sizes):
    frame = _frame()
    aligned = kd.partition_by_spell(_cut(frame, sizes))
    assert aligned.npartitions == len(sizes) + 1
    pd.testing.assert_frame_equal(aligned.compute(), frame)
    expected = plugin.group_episodes(frame, threads=1)
    got = dask.compute(*kd.group_episodes(aligned, kd.ReferenceFiles.from_folder(REFERENCE),
                                          key_file=KEY_FILE))
    for a, b in zip(got, expected[:3]):
        pd.testing.assert_frame_equal(a.reset_index(drop=True), b)


def test_a_spell_longer_than_a_partition_is_still_refused(plugin):
    frame = pd.concat([_frame().head(1)] * 5 + [_frame().iloc[3:9]], ignore_index=True)
    aligned = kd.partition_by_spell(_cut(frame, [2, 2]))
    with pytest.raises(kd.SpellSplitError):
        dask.compute(*kd.group_episodes(aligned, REFERENCE, key_file=KEY_FILE))


def test_reference_files_carry_ktls_fingerprint(tmp_path):
    files = kd.ReferenceFiles.from_folder(REFERENCE)
    assert files.fingerprint == _native.fingerprint(str(REFERENCE))["sha1"]
    assert sorted(files.files) == sorted(_native.reference_file_names() + [kd.MANIFEST_NAME])
    (tmp_path / "ValidationLists.csv.enc").write_bytes(b"")
    with pytest.raises(FileNotFoundError, match="lacks Lists.csv.enc"):
        kd.ReferenceFiles.from_folder(tmp_path)


def test_a_preparation_elsewhere_in_the_process_is_noticed(plugin):
    ddf = kd.partition_by_spell(_cut(_frame(), [900]))
    before = kd.preparation_counts().get(plugin.fingerprint, 0)
    first = dask.compute(*kd.group_episodes(ddf, REFERENCE, key_file=KEY_FILE))
    ktl1920.Plugin().prepare(REFERENCE, key_file=KEY_FILE)
    again = dask.compute(*kd.group_episodes(ddf, REFERENCE, key_file=KEY_FILE))
    for a, b in zip(first, again):
        pd.testing.assert_frame_equal(a, b)
    # Once per run at most; each run's partitions shared one preparation.
    assert kd.preparation_counts()[plugin.fingerprint] - before <= 2


@pytest.mark.parametrize("key", ["0123456789abcdef", "A-KEY"])
def test_the_key_itself_is_refused_in_the_graph(key):
    with pytest.raises(ValueError, match="never goes into the task graph"):
        kd.group_episodes(_cut(_frame(), [10]), REFERENCE, key=key)


@pytest.mark.parametrize("text,expected", [
    (b"Record,Line,X\n", b"Record,Line,X\n"),
    (b"Record,Line,X\n1,2,a\n2,4,b\n", b"Record,Line,X\n11,102,a\n12,104,b\n"),
    # A quoted field may hold a line end or a quote; the next row starts after it.
    (b'R,L,X,Y\n1,2,"a\n3,4,""b""",c\n2,3,,\n', b'R,L,X,Y\n11,102,"a\n3,4,""b""",c\n12,103,,\n'),
])
def test_partition_results_are_renumbered_row_by_row(text, expected):
    assert _native.renumber_csv(text, 10, 100) == expected


def test_a_row_without_its_numbers_is_refused():
    with pytest.raises(ValueError, match="record and line"):
        _native.renumber_csv(b"Record,Line\nx,2\n", 1, 1)


def test_reference_files_are_checked_against_their_manifest_on_the_worker(plugin):
    files = kd.ReferenceFiles.from_folder(REFERENCE)
    lists = files.files["Lists.csv.enc"]
    tampered = kd.ReferenceFiles(dict(files.files, **{"Lists.csv.enc": lists[:-8] + bytes(8)}),
                                 "tampered")
    ddf = kd.partition_by_spell(_cut(_frame(), [900]))
    with pytest.raises(ktl1920.PreparationError, match="is not the set its manifest signs off"):
        dask.compute(*kd.group_episodes(ddf, tampered, key_file=KEY_FILE))
    skipped = kd.ReferenceFiles(tampered.files, "tampered, not verified")
    dask.compute(*kd.group_episodes(ddf, skipped, key_file=KEY_FILE, verify=False))

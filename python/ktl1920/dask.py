"""Grouping a Dask DataFrame of episodes across a cluster.

The input contract: every spell's rows are consecutive (as in an extract ``ktl group`` reads) and
lie in one partition. A spell that straddles two partitions is never split silently: grouping
fails with SpellSplitError, which names the spell and the partitions. ``partition_by_spell``
moves the rows at the head of each partition that continue the previous partition's last spell
into that partition, keeping the row order; apply it to any input whose partition borders were
not drawn between spells (``dd.read_csv`` cuts by bytes). A spell longer than a partition still
fails: use larger partitions.

Each worker process loads the plug-in once and prepares it once per reference set (told apart by
the reference files' fingerprint), however many partitions it groups. The reference files reach
the workers by a path on a file system they share (``reference="/shared/ref/"``) or, with
``ReferenceFiles.from_folder(path)``, as bytes in the task graph. The key never travels in the
graph: ``key_file`` is a path on the workers, ``key`` the name of an environment variable there,
and with neither the workers' own ``KTL_REFERENCE_KEY`` or ``KTL_REFERENCE_KEY_FILE`` is used.
"""

import atexit
import operator
import os
import re
import shutil
import tempfile
import threading
from collections import namedtuple

import dask
import dask.dataframe as dd
import pandas as pd

from . import _native
from .plugin import (ColumnMap, Plugin, column_map_of, frame_columns, frame_from_csv,
                     preparation_generation)
from .plugin import PreparationError

__all__ = ["DaskGroupResult", "PreparationError", "ReferenceFiles", "SpellSplitError",
           "forget_reference_folders", "group_episodes", "grouped_partitions",
           "partition_by_spell", "preparation_counts"]


class SpellSplitError(ValueError):
    """A spell has rows in two partitions; see the module's input contract."""

    def __init__(self, key, first, second):
        self.key, self.partitions = key, (first, second)
        super().__init__(
            "the spell %s has rows in partitions %d and %d: a spell must lie in one partition "
            "(repartition with ktl1920.dask.partition_by_spell(ddf), with partitions larger than "
            "the longest spell)" % (key, first, second))

    def __reduce__(self):
        return (SpellSplitError, (self.key,) + self.partitions)


#: The file that signs a reference folder off; checked before preparation when present.
MANIFEST_NAME = "MANIFEST.json"


class ReferenceFiles:
    """The six reference files (and the folder's manifest, when it has one) as bytes, to send to
    the workers in the task graph."""

    def __init__(self, files, fingerprint):
        self.files = dict(files)
        self.fingerprint = fingerprint

    @classmethod
    def from_folder(cls, folder):
        # Read once: the fingerprint is of the bytes sent, whatever the folder holds later.
        files, missing = {}, []
        for name in _native.reference_file_names() + [MANIFEST_NAME]:
            path = os.path.join(os.fspath(folder), name)
            if not os.path.isfile(path):
                if name != MANIFEST_NAME:
                    missing.append(name)
                continue
            with open(path, "rb") as f:
                files[name] = f.read()
        if missing:
            raise FileNotFoundError("the reference folder %s lacks %s"
                                    % (folder, ", ".join(missing)))
        return cls(files, _native.fingerprint_of_bytes(files)["sha1"])

    def write_to(self, folder):
        for name, data in self.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


#: The three grouped tables as Dask DataFrames. Compute them together (``dask.compute(*result)``)
#: so that each partition is grouped once.
DaskGroupResult = namedtuple("DaskGroupResult", "episodes spells errors")


# --- The state of one worker process -----------------------------------------------------------

_state = threading.Condition()
_plugin = None
_prepared = None  # (fingerprint, preparation generation) the plug-in is prepared with
_users = 0  # partitions being grouped with it now
_preparations = {}  # fingerprint -> how often this process prepared it
_folders = {}  # fingerprint -> folder written from ReferenceFiles
_folder_fingerprints = {}  # (folder, file signatures) -> fingerprint


def preparation_counts():
    """How often this process prepared the plug-in, per reference fingerprint (for
    ``client.run(ktl1920.dask.preparation_counts)``)."""
    with _state:
        return dict(_preparations)


def _folder_fingerprint(folder):
    signature = []
    for name in _native.reference_file_names():
        try:
            st = os.stat(os.path.join(folder, name))
            signature.append((name, st.st_size, st.st_mtime_ns))
        except OSError:
            signature.append((name, None, None))
    cache_key = (folder, tuple(signature))
    if cache_key not in _folder_fingerprints:
        _folder_fingerprints[cache_key] = _native.fingerprint(folder)["sha1"] or "incomplete:" + folder
    return _folder_fingerprints[cache_key]


def _prepare(reference, fingerprint, key_file, key, verify):
    global _plugin, _prepared
    if _plugin is None:
        _plugin = Plugin()
    if isinstance(reference, ReferenceFiles):
        folder = _folders.get(fingerprint)
        if folder is None:
            folder = tempfile.mkdtemp(prefix="ktl1920-reference-")
            if not _folders:
                atexit.register(forget_reference_folders)
            _folders[fingerprint] = folder
            reference.write_to(folder)
    else:
        folder = reference
    key_text = None
    if key is not None:
        key_text = os.environ.get(key)
        if not key_text:
            raise RuntimeError("the environment variable named by key= is not set on this worker")
    _prepared = None
    try:
        _plugin.prepare(folder, key=key_text, key_file=key_file, verify=verify)
    finally:
        del key_text
        _preparations[fingerprint] = _preparations.get(fingerprint, 0) + 1
    _prepared = (fingerprint, preparation_generation())


class _PreparedPlugin:
    """The process's plug-in prepared with one reference set for the length of a with-block;
    another set waits until no partition uses the plug-in."""

    def __init__(self, options):
        self.options = options

    def __enter__(self):
        global _users
        reference = self.options["reference"]
        with _state:
            fingerprint = (reference.fingerprint if isinstance(reference, ReferenceFiles)
                           else _folder_fingerprint(reference))
            current = (fingerprint, preparation_generation())
            while _prepared != current and _users > 0:
                _state.wait()
                current = (fingerprint, preparation_generation())
            if _prepared != current:
                _prepare(reference, fingerprint, self.options["key_file"], self.options["key"],
                         self.options["verify"])
            _users += 1
            return _plugin

    def __exit__(self, *exc):
        global _users
        with _state:
            _users -= 1
            _state.notify_all()


# --- The tasks ---------------------------------------------------------------------------------

def _bound(frame, map_text):
    return ColumnMap(map_text).bind(frame.columns)


def _outline(frame, map_text):
    bound = _bound(frame, map_text)
    return _native.outline(bound, frame_columns(frame, bound, keys_only=True), len(frame))


# Where the partitions before one end: the last spell key with its partition, and how many
# spells and rows they hold.
_Before = namedtuple("_Before", "key partition records rows")
_START = _Before(None, -1, 0, 0)


def _advance(before, outline, index):
    rows, spells, first, last = outline
    if rows == 0:
        return before
    if before.key is not None and first == before.key:
        raise SpellSplitError(first, before.partition, index)
    return _Before(last, index, before.records + spells, before.rows + rows)


def _group(frame, options):
    """Groups one partition on its own, numbered from 1: its three tables (or CSV texts), its
    summary and its outline. Partitions group independently, so that none waits for another."""
    with _PreparedPlugin(options) as plugin:
        texts, summary = plugin.group_episodes_text(
            frame, ColumnMap(options["map"]), options["threads"], options["normalise"],
            options["mode"], allow_unsorted=options["unsorted"])
    bound = _bound(frame, options["map"])
    outline = _native.outline(bound, frame_columns(frame, bound, keys_only=True), len(frame))
    return texts, summary, outline


def _outline_of(grouped):
    return grouped[2]


def _numbered(grouped, before, options):
    """A partition's result numbered as part of the whole extract, once the partitions before it
    are known not to split a spell with it."""
    texts, summary, _ = grouped
    if before.records or before.rows:
        texts = [_native.renumber_csv(t, before.records, before.rows) for t in texts]
    if options["text"]:
        return texts, summary
    return tuple(frame_from_csv(t) for t in texts)


def _options(reference, key_file, key, column_map, threads, normalise_codes, mode, text,
             verify, allow_unsorted=False):
    if key is not None and not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
        raise ValueError("key names an environment variable on the workers that holds the key; "
                         "the key itself never goes into the task graph")
    if isinstance(reference, (str, os.PathLike)):
        reference = os.fspath(reference)
        if not reference.endswith(os.sep):
            reference += os.sep
    elif not isinstance(reference, ReferenceFiles):
        raise TypeError("reference is a folder path on the workers or ReferenceFiles")
    return {"reference": reference, "key_file": None if key_file is None else os.fspath(key_file),
            "key": key, "map": column_map_of(column_map).text, "threads": int(threads),
            "normalise": bool(normalise_codes), "mode": mode, "text": text,
            "verify": bool(verify), "unsorted": bool(allow_unsorted)}


def grouped_partitions(ddf, reference, key_file=None, key=None, column_map=None, threads=1,
                       normalise_codes=False, mode="APC", text=False, verify=True,
                       allow_unsorted=False):
    """One delayed result per partition, in order: the three tables (or, with ``text``, the
    three CSV texts and the summary), numbered as one extract. A partition whose spell keys
    come back after other keys fails as Plugin.group_episodes does, unless
    ``allow_unsorted``."""
    options = _options(reference, key_file, key, column_map, threads, normalise_codes, mode, text,
                       verify, allow_unsorted)
    ColumnMap(options["map"]).bind(ddf.columns)  # a missing key column fails here, not on a worker
    if isinstance(options["reference"], ReferenceFiles):
        options["reference"] = dask.delayed(options["reference"], pure=True)
    options = dask.delayed(options, pure=True, traverse=True)
    results = []
    before = _START
    for index, part in enumerate(ddf.to_delayed()):
        grouped = dask.delayed(_group, pure=True)(part, options)
        results.append(dask.delayed(_numbered, pure=True)(grouped, before, options))
        outline = dask.delayed(_outline_of, pure=True)(grouped)
        before = dask.delayed(_advance, pure=True)(before, outline, index)
    # The last partition is checked against those before it too.
    if results:
        last = results[-1]
        results[-1] = dask.delayed(_after_check, pure=True)(last, before)
    return results, options


def _after_check(result, before):
    return result


def group_episodes(ddf, reference, key_file=None, key=None, column_map=None, threads=1,
                   normalise_codes=False, mode="APC", verify=True, allow_unsorted=False):
    """Groups a Dask DataFrame of episodes in the extract layout (see the module's input
    contract) and returns DaskGroupResult: the ``episodes``, ``spells`` and ``errors`` tables of
    ``ktl group``'s CSV output, with the same columns and values, numbered as one extract. Each
    partition is grouped on ``threads`` threads of its worker. A reference folder with a
    manifest must match it (``verify=False`` skips that, as ``ktl group --no-verify``)."""
    results, options = grouped_partitions(ddf, reference, key_file, key, column_map, threads,
                                          normalise_codes, mode, verify=verify,
                                          allow_unsorted=allow_unsorted)
    grouped = dask.delayed(_group, pure=True)(ddf._meta, options)
    meta = dask.delayed(_numbered, pure=True)(grouped, _START, options).compute()
    tables = []
    for which in range(3):
        parts = [dask.delayed(operator.getitem, pure=True)(r, which) for r in results]
        tables.append(dd.from_delayed(parts, meta=meta[which], verify_meta=False))
    return DaskGroupResult(*tables)


def _head_rows(frame, previous_outline, map_text):
    """The rows at the head of a partition that continue the previous partition's last spell."""
    if previous_outline[0] == 0 or len(frame) == 0:
        return frame.iloc[:0]
    bound = _bound(frame, map_text)
    count = _native.head_length(bound, frame_columns(frame, bound, keys_only=True), len(frame),
                                previous_outline[3])
    return frame.iloc[:count]


def _spell_aligned(frame, own_head, following_head):
    # The rows a partition gives away at its head always go to the partition before it, so no
    # row is lost: a spell longer than a partition ends up in two, and grouping then says so.
    rest = frame.iloc[len(own_head):]
    if following_head is None or len(following_head) == 0:
        return rest
    return pd.concat([rest, following_head])


def partition_by_spell(ddf, column_map=None):
    """The same rows in the same order and partitions, with each partition border moved past
    the spell that crossed it, so that every spell lies in one partition."""
    map_text = column_map_of(column_map).text
    ColumnMap(map_text).bind(ddf.columns)
    parts = ddf.to_delayed()
    outlines = [dask.delayed(_outline, pure=True)(p, map_text) for p in parts]
    # Only the rows that move travel between workers, never a whole partition.
    heads = [None] + [dask.delayed(_head_rows, pure=True)(parts[i], outlines[i - 1], map_text)
                      for i in range(1, len(parts))]
    aligned = []
    for i, part in enumerate(parts):
        aligned.append(dask.delayed(_spell_aligned, pure=True)(
            part, heads[i] if i > 0 else ddf._meta, heads[i + 1] if i + 1 < len(parts) else None))
    return dd.from_delayed(aligned, meta=ddf._meta, verify_meta=False)


def forget_reference_folders():
    """Removes the folders this process wrote from ReferenceFiles."""
    with _state:
        for folder in _folders.values():
            shutil.rmtree(folder, ignore_errors=True)
        _folders.clear()

"""The grouping plug-in from Python: loading, preparation, single requests, and grouping lists of
requests or DataFrames of episodes with the batch host's own pipeline."""

import json
import operator
import os
from collections import namedtuple

import numpy as np
import pandas as pd

from . import _native

#: The plug-in's file name on this platform, and the name an installed run-time library has.
LIBRARY_NAME = "libktl1920.so"
RUNTIME_NAME = "libktl1920.so.1"


class PreparationError(RuntimeError):
    """Preparation failed. ``report`` is the plug-in's preparation report (a dict: each reference
    file with what it gave, any load error, each mode's set-up); it never holds key material."""

    def __init__(self, folder, report_text, problem=""):
        self.folder = folder
        self.report_text = report_text
        self.problem = problem
        try:
            self.report = json.loads(report_text) if report_text else {}
        except ValueError:
            self.report = {}
        shown = json.dumps(self.report, indent=2) if self.report else "(no report)"
        if problem:
            message = problem  # it names the folder and each file that differs from its manifest
        else:
            message = "preparing the plug-in with %s failed; the plug-in reported:\n%s" % (
                folder, shown)
        super().__init__(message)

    def __reduce__(self):
        return (PreparationError, (self.folder, self.report_text, self.problem))


class ColumnMap:
    """Which columns of an episode extract feed which items, in the batch host's map format
    (``ktl group --print-column-map`` shows it). ``ColumnMap()`` is the built-in map."""

    def __init__(self, text=None):
        self.text = _native.default_column_map_text() if text is None else str(text)
        self._native = _native.ColumnMap(self.text)

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls(f.read())

    @property
    def spell_key(self):
        return list(self._native.spell_key)

    @property
    def delimiter(self):
        """The extract's delimiter named by the map, or None for "detect from the header"."""
        return self._native.delimiter or None

    def bind(self, columns):
        """The map bound to a header; ValueError when a key column is missing or doubled."""
        return self._native.bind([str(c) for c in columns])

    def __reduce__(self):
        return (ColumnMap, (self.text,))


def column_map_of(column_map):
    """A ColumnMap from None (the built-in map), a ColumnMap, or the path of a map file."""
    if column_map is None:
        return ColumnMap()
    if isinstance(column_map, ColumnMap):
        return column_map
    return ColumnMap.from_file(column_map)


#: What group_episodes gives: the three tables of ``ktl group``'s CSV output and its counts.
GroupResult = namedtuple("GroupResult", "episodes spells errors summary")

def frame_from_csv(text):
    """One of the three CSV texts as a DataFrame: ids and items stay text, flags are bool
    (pandas' nullable boolean: <NA> where the mode hides a spell's result), counts int. The
    columns are made by the compiled module straight from the text."""
    names, columns = _native.table_columns(text)
    data = {}
    for position, column in enumerate(columns):
        if isinstance(column, tuple):
            column = pd.arrays.BooleanArray(column[0], column[1])
        data[position] = column
    frame = pd.DataFrame(data, columns=range(len(names)))
    frame.columns = names
    return frame


def frame_columns(frame, bound, keys_only=False):
    """The frame's columns that the bound map reads (or only its spell-key columns), as
    contiguous object arrays (None for the others), for the compiled module."""
    columns = [None] * bound.field_count
    for position in (bound.key_columns if keys_only else bound.needed):
        values = frame.iloc[:, position].to_numpy(dtype=object)
        columns[position] = np.ascontiguousarray(values, dtype=object)
    return columns


def _text_of(answer):
    # Bytes that are not UTF-8 (from a request given as bytes) come back as they went in.
    return answer.decode("utf-8", "surrogateescape")


#: The largest first record or line number: numbers counted on from it stay far below 2**64.
MOST_POSITION = 2 ** 62


def _position(name, value):
    """A record or line number from 1 to MOST_POSITION, else ValueError (TypeError for what is
    not a whole number)."""
    value = operator.index(value)
    if not 1 <= value <= MOST_POSITION:
        raise ValueError("%s takes 1 to %d, not %d" % (name, MOST_POSITION, value))
    return value


def _default_threads(threads):
    if threads is None:
        return os.cpu_count() or 1
    threads = int(threads)
    if not 1 <= threads <= 1024:
        raise ValueError("threads is 1 to 1024")
    return threads


def library_path(path=None):
    """The plug-in Plugin(path) loads: path, else KTL1920_LIBRARY, else the one beside this
    package, else None: the system loader's search (for the installed run-time name, then the
    plain one). The first of these that is given is used, so a wrong setting fails rather than
    loading another plug-in."""
    if path is not None:
        return os.fspath(path)
    if os.environ.get("KTL1920_LIBRARY"):
        return os.environ["KTL1920_LIBRARY"]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return beside if os.path.exists(beside) else None


# The plug-in is one object per process, so every preparation through any Plugin counts here:
# code that keeps a plug-in prepared (ktl1920.dask) sees when someone else prepared it since.
_preparations = [0]


def preparation_generation():
    """How many preparations this process has started, through any Plugin."""
    return _preparations[0]


class Plugin:
    """The plug-in, loaded through its C exports from ``path``; without one, from
    ``KTL1920_LIBRARY``, then beside this package, then wherever the system loader finds
    ``libktl1920.so`` (see library_path). The plug-in is one object per process: every Plugin of the same library
    shares its preparation. ``buffer_size`` is the first size of each response buffer; a
    response that does not fit is asked for again in full."""

    def __init__(self, path=None, buffer_size=65536):
        chosen = library_path(path)
        reasons = []
        for candidate in [chosen] if chosen is not None else [RUNTIME_NAME, LIBRARY_NAME]:
            try:
                self._native = _native.NativePlugin(candidate, int(buffer_size))
                break
            except RuntimeError as e:
                reasons.append(str(e))
        else:
            raise OSError("\n".join(reasons))
        self.reference_folder = None
        self.fingerprint = None

    @property
    def path(self):
        return self._native.path

    @property
    def buffer_retries(self):
        """How many responses so far needed a larger buffer than the one first given."""
        return self._native.buffer_retries

    def info(self):
        """Name, version, protocol, description, type and interface version, as a dict."""
        return self._native.info()

    def schema(self):
        """The schema document, parsed: the modes appear once the plug-in is prepared."""
        return json.loads(self._native.schema())

    def prepare_report(self):
        """The report of the last preparation, parsed."""
        text = self._native.prepare_report()
        return json.loads(text) if text else {}

    def prepare(self, folder, key=None, key_file=None, verify=True):
        """Loads the six reference files from ``folder``. The key is ``key`` (its 16-byte text),
        else read from ``key_file``, else from the environment (``KTL_REFERENCE_KEY`` or
        ``KTL_REFERENCE_KEY_FILE``). The key is handed to the plug-in and wiped; it is never
        kept or shown. A folder with a manifest (MANIFEST.json) must match it, before and after
        preparation, as for ``ktl group``; ``verify=False`` skips that. Raises
        PreparationError, with the plug-in's report or the mismatch, on failure."""
        if key is not None and key_file is not None:
            raise ValueError("give key or key_file, not both")
        folder = os.fspath(folder)
        if not os.path.isdir(folder):
            raise FileNotFoundError("the reference folder %s does not exist" % folder)
        if not folder.endswith(os.sep):
            folder += os.sep
        if key_file is not None:
            key_file = os.fspath(key_file)
            if not os.path.isfile(key_file):
                raise FileNotFoundError("the key file %s does not exist" % key_file)
        if key is not None:
            # bytes(12345) would be 12,345 NUL bytes: only a text is a key.
            if not isinstance(key, (str, bytes, bytearray)):
                raise TypeError("key is the key's text (str or bytes), not %s"
                                % type(key).__name__)
            if isinstance(key, str):
                key = key.encode("utf-8")
            key = bytes(key)
            if not key:
                raise ValueError("the key is empty")
        _preparations[0] += 1
        prepared, problem, report = self._native.prepare(folder, key, key_file, bool(verify))
        del key
        self.reference_folder = folder
        self.fingerprint = _native.fingerprint(folder)["sha1"] or None
        if not prepared:
            raise PreparationError(folder, report, problem)

    @staticmethod
    def _request_text(request):
        if isinstance(request, str):
            return request.encode("utf-8", "surrogateescape")
        if isinstance(request, bytes):
            return request
        return json.dumps(request).encode("utf-8")

    def process(self, request, mode=None, normalise_codes=False):
        """Groups one request (a dict, or JSON text) and returns the parsed response. A request
        the plug-in cannot read is answered in place as ``ktl group`` answers it: "Success"
        false and one "INPUT" error that says why. ``mode`` fills in a missing "Group"."""
        text = self._native.process(self._request_text(request), mode or "",
                                    bool(normalise_codes))
        return json.loads(_text_of(text))

    def group_requests(self, requests, threads=None, mode=None, normalise_codes=False,
                       parse=True, chunk=65536):
        """Groups every request of an iterable on ``threads`` threads (default: every core),
        with the GIL released while the plug-in runs, and returns the responses in input order:
        parsed, or as JSON texts with ``parse=False`` (then exactly ``ktl group``'s lines)."""
        if isinstance(requests, (str, bytes, bytearray, dict)):
            # A text would be taken a character at a time: one request goes in a list.
            raise TypeError("requests is an iterable of requests; for one, pass [request]")
        threads = _default_threads(threads)
        answers = []
        batch = []
        for request in requests:
            batch.append(self._request_text(request))
            if len(batch) == chunk:
                answers.extend(self._native.process_many(batch, threads, mode or "",
                                                         bool(normalise_codes)))
                batch = []
        if batch:
            answers.extend(self._native.process_many(batch, threads, mode or "",
                                                     bool(normalise_codes)))
        answers = [_text_of(a) for a in answers]
        return [json.loads(a) for a in answers] if parse else answers

    def group_episodes(self, frame, column_map=None, threads=None, normalise_codes=False,
                       mode="APC", first_record=1, first_line=2, allow_missing_columns=False):
        """Groups a DataFrame of episodes in the extract layout ``ktl group`` reads (one row per
        episode; consecutive rows with the same spell key form one spell) and returns a
        GroupResult: ``episodes``, ``spells`` and ``errors`` with the columns, values and row
        order of ``ktl group``'s three CSV files, and ``summary``, its counts. "Record" numbers
        spells from ``first_record``; "Line" is the row's line in the extract written as CSV
        with its header (the first row is line ``first_line``).

        Cells are read as the extract's texts: read a CSV with ``dtype=str,
        keep_default_na=False`` to keep codes and ids exactly as written. Missing values (None,
        NaN, pd.NA) are empty fields; whole floats lose their ".0". As ``ktl group``, the map's
        items must be ones the plug-in takes, and a list item of the mode must find one of its
        columns unless ``allow_missing_columns`` (ValueError otherwise)."""
        threads = _default_threads(threads)
        texts, summary = self.group_episodes_text(frame, column_map, threads, normalise_codes,
                                                  mode, first_record, first_line,
                                                  allow_missing_columns)
        episodes, spells, errors = (frame_from_csv(t) for t in texts)
        return GroupResult(episodes, spells, errors, summary)

    def group_episodes_text(self, frame, column_map=None, threads=1, normalise_codes=False,
                            mode="APC", first_record=1, first_line=2,
                            allow_missing_columns=False):
        """As group_episodes, but the three CSV files' texts (bytes, with their header lines)
        exactly as ``ktl group`` writes them, and the summary."""
        if mode not in ("APC", "NAC"):
            raise ValueError("mode is APC or NAC")
        first_record = _position("first_record", first_record)
        first_line = _position("first_line", first_line)
        bound = column_map_of(column_map).bind(frame.columns)
        columns = frame_columns(frame, bound)
        episodes, spells, errors, stats = self._native.group_frame(
            bound, columns, len(frame), int(threads), mode, bool(normalise_codes),
            int(first_record), int(first_line), bool(allow_missing_columns))
        stats["MissingColumns"] = list(bound.missing)
        stats["Threads"] = int(threads)
        stats["Mode"] = mode
        stats["NormaliseCodes"] = bool(normalise_codes)
        stats["Reference"] = {"Folder": self.reference_folder,
                              "Fingerprint": "sha1:%s" % self.fingerprint}
        return (episodes, spells, errors), stats

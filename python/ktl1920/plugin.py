"""The grouping plug-in from Python: loading, preparation, single requests, and grouping lists of
requests or DataFrames of episodes with the batch host's own pipeline."""

import json
import operator
import os
from collections import namedtuple
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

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
    return frame_of_columns(*_native.table_columns(text))


def frame_of_columns(names, columns):
    """A DataFrame of the (names, columns) that the compiled module makes of a table."""
    data = {}
    for position, column in enumerate(columns):
        if isinstance(column, tuple):
            column = pd.arrays.BooleanArray(column[0], column[1])
        data[position] = column
    # The columns are new and ours: the frame takes them as they are.
    frame = pd.DataFrame(data, columns=range(len(names)), copy=False)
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


def check_text_columns(frame: pd.DataFrame, bound: Any) -> None:
    """Refuses a frame whose id or code columns were read as numbers (EpisodeId "01" as 1):
    their texts are gone, so every key and code would be read wrong."""
    def is_text(position):
        column = frame.iloc[:, position]
        return (pd.api.types.is_object_dtype(column.dtype) or
                pd.api.types.is_string_dtype(column.dtype) or bool(column.isna().all()))

    wrong = [str(frame.columns[position]) for position in bound.text_columns
             if not is_text(position)]
    if wrong:
        raise TypeError(
            "the frame's id and code columns must be text, but %s %s read as numbers or other "
            "values (EpisodeId 01 would become 1); read the extract with pd.read_csv(..., "
            "dtype=str, keep_default_na=False)" % (", ".join(wrong), "was" if len(wrong) == 1
                                                  else "were"))


def spell_order(frame: pd.DataFrame, bound: Any, first_line: int = 2) -> Dict[str, Any]:
    """How the frame's spell keys come, as ktl's summary says it: the keys that come back after
    other keys, the spells that adds (consecutive rows form a spell) and the first few keys with
    the lines where they were first met and met again. A row with a blank key part is a spell of
    its own and splits nothing."""
    order = None
    if 0 <= first_line <= MOST_POSITION:  # lines counted on from it fit the native count
        order = _native.spell_order(bound.key_columns,
                                    frame_columns(frame, bound, keys_only=True), len(frame),
                                    int(first_line))
    return order if order is not None else spell_order_of_texts(frame, bound, first_line)


def spell_order_of_texts(frame: pd.DataFrame, bound: Any, first_line: int = 2) -> Dict[str, Any]:
    """spell_order counted on the texts pandas makes of the key cells (str() of each), for key
    cells that are not all ASCII texts or missing values."""
    order = {"Sorted": False, "KeysReturned": 0, "SpellsAdded": 0, "Examples": []}
    if len(frame) == 0:
        return order
    columns = [frame.iloc[:, position] for position in bound.key_columns]
    texts = [c.astype(object).where(c.notna(), "").astype(str) for c in columns]
    blank = np.zeros(len(frame), dtype=bool)
    for t in texts:
        blank |= (t.str.strip() == "").to_numpy()
    keys = texts[0]
    for t in texts[1:]:
        keys = keys + ":" + t
    keys = keys[~blank].reset_index(drop=True)
    rows = np.flatnonzero(~blank)
    if len(keys) == 0:
        return order
    starts = keys.ne(keys.shift()).to_numpy()
    spell_keys = keys[starts].reset_index(drop=True)
    spell_rows = rows[starts]
    again = spell_keys.duplicated().to_numpy()
    order["SpellsAdded"] = int(again.sum())
    returned = spell_keys[again]
    order["KeysReturned"] = int(returned.nunique())
    first_row = {}
    for key, row in zip(spell_keys[~again], spell_rows[~again]):
        first_row[key] = int(row)
    shown = []
    for key, row in zip(returned, spell_rows[again]):
        if key in shown:
            continue
        shown.append(key)
        order["Examples"].append({"Key": key, "FirstLine": first_line + first_row[key],
                                  "LineAgain": first_line + int(row)})
        if len(shown) == 5:
            break
    return order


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


def _default_threads(threads: Optional[int]) -> int:
    # As ktl's: the CPUs this process may use, by its affinity and any CPU quota.
    if threads is None:
        return max(1, int(_native.usable_cpu_count()))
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
# For each library loaded, the last preparation through any Plugin and its folder: a Plugin
# whose own preparation was replaced since must not answer with the other set's tables.
_latest = {}


class SupersededError(RuntimeError):
    """The plug-in (one per process) was prepared again, by another Plugin, with other reference
    data since this Plugin prepared it: prepare this one again before grouping with it."""


def preparation_generation():
    """How many preparations this process has started, through any Plugin."""
    return _preparations[0]


class Plugin:
    """The plug-in, loaded through its C exports from ``path``; without one, from
    ``KTL1920_LIBRARY``, then beside this package, then wherever the system loader finds
    ``libktl1920.so`` (see library_path). The plug-in is one object per process: every Plugin of the same library
    shares its preparation. ``buffer_size`` is the first size of each response buffer; a
    response that does not fit is asked for again in full."""

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None,
                 buffer_size: int = 65536) -> None:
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
        self.reference_folder: Optional[str] = None
        self.fingerprint: Optional[str] = None
        self._generation: Optional[int] = None

    def _check_current(self) -> None:
        """Raises SupersededError when another Plugin prepared the plug-in after this one."""
        latest = _latest.get(self.path)
        if self._generation is None or latest is None or latest[0] == self._generation:
            return
        # Prepared again with the same files: the same tables.
        if latest[1:] == (self.reference_folder, self.fingerprint) and latest[2] is not None:
            return
        raise SupersededError(
            "this Plugin was prepared with %s, but another Plugin has since prepared the "
            "plug-in (one per process) with %s; call prepare() on this one again before "
            "grouping with it" % (self.reference_folder, latest[1]))

    @property
    def path(self) -> str:
        return self._native.path

    @property
    def buffer_retries(self):
        """How many responses so far needed a larger buffer than the one first given."""
        return self._native.buffer_retries

    def info(self) -> Dict[str, Any]:
        """Name, version, protocol, description, type and interface version, as a dict."""
        return self._native.info()

    def schema(self) -> Dict[str, Any]:
        """The schema document, parsed: the modes appear once the plug-in is prepared."""
        return json.loads(self._native.schema())

    def prepare_report(self) -> Dict[str, Any]:
        """The report of the last preparation, parsed."""
        text = self._native.prepare_report()
        return json.loads(text) if text else {}

    def prepare(self, folder: Union[str, "os.PathLike[str]"], key: Optional[Union[str, bytes]] = None,
                key_file: Optional[Union[str, "os.PathLike[str]"]] = None,
                verify: bool = True) -> None:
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
        self._generation = _preparations[0]
        _latest[self.path] = (self._generation, folder, None)
        prepared, problem, report = self._native.prepare(folder, key, key_file, bool(verify))
        del key
        self.reference_folder = folder
        self.fingerprint = _native.fingerprint(folder)["sha1"] or None
        if prepared:
            _latest[self.path] = (self._generation, folder, self.fingerprint)
        if not prepared:
            raise PreparationError(folder, report, problem)

    @staticmethod
    def _request_text(request):
        if isinstance(request, str):
            return request.encode("utf-8", "surrogateescape")
        if isinstance(request, bytes):
            return request
        return json.dumps(request).encode("utf-8")

    def process(self, request: Union[str, bytes, Dict[str, Any]], mode: Optional[str] = None,
                normalise_codes: bool = False) -> Dict[str, Any]:
        """Groups one request (a dict, or JSON text) and returns the parsed response. A request
        the plug-in cannot read is answered in place as ``ktl group`` answers it: "Success"
        false and one "INPUT" error that says why. ``mode`` fills in a missing "Group"."""
        self._check_current()
        text = self._native.process(self._request_text(request), mode or "",
                                    bool(normalise_codes))
        return json.loads(_text_of(text))

    def group_requests(self, requests: Iterable[Union[str, bytes, Dict[str, Any]]],
                       threads: Optional[int] = None, mode: Optional[str] = None,
                       normalise_codes: bool = False, parse: bool = True,
                       chunk: int = 65536) -> List[Any]:
        """Groups every request of an iterable on ``threads`` threads (default: every core),
        with the GIL released while the plug-in runs, and returns the responses in input order:
        parsed, or as JSON texts with ``parse=False`` (then exactly ``ktl group``'s lines)."""
        if isinstance(requests, (str, bytes, bytearray, dict)):
            # A text would be taken a character at a time: one request goes in a list.
            raise TypeError("requests is an iterable of requests; for one, pass [request]")
        self._check_current()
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

    def group_episodes(self, frame: pd.DataFrame, column_map: Any = None,
                       threads: Optional[int] = None, normalise_codes: bool = False,
                       mode: str = "APC", first_record: int = 1, first_line: int = 2,
                       allow_missing_columns: bool = False,
                       allow_unsorted: bool = False) -> GroupResult:
        """Groups a DataFrame of episodes in the extract layout ``ktl group`` reads (one row per
        episode; consecutive rows with the same spell key form one spell) and returns a
        GroupResult: ``episodes``, ``spells`` and ``errors`` with the columns, values and row
        order of ``ktl group``'s three CSV files, and ``summary``, its counts. As ``ktl group``,
        a frame whose spell keys come back after other keys is refused (ValueError) unless
        ``allow_unsorted``; the summary's "SpellOrder" counts them. "Record" numbers
        spells from ``first_record``; "Line" is the row's line in the extract written as CSV
        with its header (the first row is line ``first_line``).

        Cells are read as the extract's texts: read a CSV with ``dtype=str,
        keep_default_na=False`` to keep codes and ids exactly as written. Missing values (None,
        NaN, pd.NA) are empty fields; whole floats lose their ".0". As ``ktl group``, the map's
        items must be ones the plug-in takes, and each item of the mode must find its column (a
        list item one of its columns) unless ``allow_missing_columns`` (ValueError otherwise).
        Id and code columns must hold texts (TypeError otherwise)."""
        threads = _default_threads(threads)
        tables, summary = self._group_frame(frame, column_map, threads, normalise_codes, mode,
                                            first_record, first_line, allow_missing_columns,
                                            allow_unsorted, tables=True)
        episodes, spells, errors = (frame_of_columns(*t) for t in tables)
        return GroupResult(episodes, spells, errors, summary)

    def group_episodes_text(self, frame: pd.DataFrame, column_map: Any = None, threads: int = 1,
                            normalise_codes: bool = False, mode: str = "APC",
                            first_record: int = 1, first_line: int = 2,
                            allow_missing_columns: bool = False, allow_unsorted: bool = False
                            ) -> Tuple[Tuple[bytes, bytes, bytes], Dict[str, Any]]:
        """As group_episodes, but the three CSV files' texts (bytes, with their header lines)
        exactly as ``ktl group`` writes them, and the summary."""
        return self._group_frame(frame, column_map, threads, normalise_codes, mode, first_record,
                                 first_line, allow_missing_columns, allow_unsorted, tables=False)

    def _group_frame(self, frame, column_map, threads, normalise_codes, mode, first_record,
                     first_line, allow_missing_columns, allow_unsorted, tables):
        # The three files' texts, or with tables their (names, columns), and the summary.
        self._check_current()
        mode = str(mode).upper()
        if mode not in ("APC", "NAC"):
            raise ValueError("mode is APC or NAC")
        first_record = _position("first_record", first_record)
        first_line = _position("first_line", first_line)
        bound = column_map_of(column_map).bind(frame.columns)
        check_text_columns(frame, bound)
        order = spell_order(frame, bound, int(first_line))
        if order["SpellsAdded"] and not allow_unsorted:
            first = order["Examples"][0]
            raise ValueError(
                "the frame's spells are split by its row order: %s spell keys came back after "
                "other keys, adding %s spells (%s at line %d, again at line %d); consecutive "
                "rows with one spell key form a spell, so sort the frame by its spell key "
                "first (frame.sort_values(%r, kind=\"stable\")), or pass allow_unsorted=True "
                "to group it as it is" % (
                    _native.with_separators(order["KeysReturned"]),
                    _native.with_separators(order["SpellsAdded"]), first["Key"],
                    first["FirstLine"], first["LineAgain"],
                    [str(frame.columns[p]) for p in bound.key_columns]))
        columns = frame_columns(frame, bound)
        episodes, spells, errors, stats = self._native.group_frame(
            bound, columns, len(frame), int(threads), mode, bool(normalise_codes),
            int(first_record), int(first_line), bool(allow_missing_columns), bool(tables))
        stats["MissingColumns"] = list(bound.missing)
        stats["SpellOrder"] = order
        stats["Threads"] = int(threads)
        stats["Mode"] = mode
        stats["NormaliseCodes"] = bool(normalise_codes)
        stats["Reference"] = {"Folder": self.reference_folder,
                              "Fingerprint": "sha1:%s" % self.fingerprint}
        return (episodes, spells, errors), stats

"""Grouping many requests and DataFrames of episodes: the same answers as ktl group."""

import csv
import io
import json
import sys

import numpy as np
import pandas as pd
import pytest

import ktl1920
from conftest import SAMPLE, run_ktl

BAD_LINES = ['{"Group":"APC","Spell":', "", "[1, 2]", '{"Group":"APC","Spell":{"Episodes":{}}}']


def _sample_frame():
    return pd.read_csv(SAMPLE / "episodes.csv", dtype=str, keep_default_na=False)


def _ktl_files(prefix):
    return [open("%s.%s.csv" % (prefix, part), "rb").read()
            for part in ("episodes", "spells", "errors")]


def test_group_requests_answers_as_ktl_group(plugin, tmp_path):
    lines = (SAMPLE / "spells.jsonl").read_text().splitlines()
    for i, bad in enumerate(BAD_LINES):
        lines.insert(1 + 700 * i, bad)
    source = tmp_path / "requests.jsonl"
    source.write_text("\n".join(lines) + "\n")
    assert run_ktl(source, "-o", tmp_path / "ktl.jsonl", "--threads", "1") == 1
    expected = (tmp_path / "ktl.jsonl").read_text().splitlines()
    assert plugin.group_requests(iter(lines), threads=4, parse=False, chunk=1000) == expected
    parsed = plugin.group_requests([json.loads(l) if l.startswith("{\"Group\":\"NAC\"") else l
                                    for l in lines], threads=1)
    assert parsed == [json.loads(e) for e in expected]


@pytest.mark.parametrize("threads", [1, 4])
def test_group_episodes_gives_ktls_three_files(plugin, ktl_episodes, threads):
    texts, summary = plugin.group_episodes_text(_sample_frame(), threads=threads)
    assert list(texts) == _ktl_files(ktl_episodes)
    assert summary["Spells"] == 2048 and summary["Threads"] == threads


@pytest.mark.parametrize("threads", [1, 3, 4])
def test_group_episodes_tables_hold_ktls_values_and_types(plugin, ktl_episodes, threads):
    result = plugin.group_episodes(_sample_frame(), threads=threads)
    for table, part in ((result.episodes, "episodes"), (result.spells, "spells"),
                        (result.errors, "errors")):
        with open("%s.%s.csv" % (ktl_episodes, part), newline="") as f:
            rows = list(csv.reader(f))
        assert list(table.columns) == rows[0]
        assert len(table) == len(rows) - 1
        for name, column in zip(rows[0], zip(*rows[1:])):
            values = table[name].tolist()
            if name in ("Record", "Line", "Errors", "Episodes", "FailedEpisodes"):
                assert table[name].dtype == np.int64, name
                assert values == [int(v) for v in column], name
            elif name in ("Success", "SpellSuccess"):
                assert table[name].dtype == "boolean", name
                assert values == [{"true": True, "false": False, "": pd.NA}[v] for v in column]
            else:
                assert all(isinstance(v, str) for v in values), name
                assert values == list(column), name
    assert result.episodes["EpisodeId"].iloc[0] == "01"
    assert result.summary["Episodes"] == len(result.episodes)


def test_summary_counts_are_ktls(plugin, tmp_path):
    run_ktl(SAMPLE / "episodes.csv", "-o", tmp_path / "out", "--summary", tmp_path / "s.json")
    expected = json.loads((tmp_path / "s.json").read_text())
    summary = plugin.group_episodes(_sample_frame(), threads=2).summary
    for name in ("Spells", "GroupedSpells", "FailedSpells", "Episodes", "FailedEpisodes",
                 "BadRecords", "UngroupedRecords", "ErrorCount", "DominantServiceLines",
                 "NormalisedCodes"):
        assert summary[name] == expected[name], name
    assert [(e["Field"], e["Message"], e["Count"]) for e in summary["Errors"]] == \
        [(e["Field"], e["Message"], e["Count"]) for e in expected["Errors"]]


def test_normalised_codes_as_ktl(plugin, tmp_path):
    frame = _sample_frame().head(300).copy()
    frame["DIAG_01"] = frame["DIAG_01"].str.lower().str.replace(r"^(\w\d\d)", r"\1.", regex=True)
    source = tmp_path / "codes.csv"
    frame.to_csv(source, index=False)
    run_ktl(source, "-o", tmp_path / "ktl", "--normalise-codes", "--threads", "1")
    texts, summary = plugin.group_episodes_text(frame, normalise_codes=True)
    assert list(texts) == _ktl_files(tmp_path / "ktl")
    assert summary["NormalisedCodes"]["Diagnosis"] > 0


def test_a_column_map_file_as_ktl(plugin, tmp_path):
    frame = _sample_frame().head(200).rename(columns={"STARTAGE": "AGE", "PROVSPNO": "SPELL"})
    frame = frame.drop(columns=["EPIORDER"])
    column_map = tmp_path / "extract.map"
    column_map.write_text(
        "@spell-key = PROCODET, SPELL\n@spell-id = PROCODET, SPELL\nAge = AGE\nSEX = SEX\n"
        "ADMIMETH = ADMIMETH\nMAINSPEF = MAINSPEF\nTRETSPEF = TRETSPEF\nCLASSPAT = CLASSPAT\n"
        "Diagnosis[] = DIAG_01..DIAG_20\nProcedure[] = OPER_01..OPER_24\n")
    source = tmp_path / "renamed.csv"
    frame.to_csv(source, index=False)
    run_ktl(source, "-o", tmp_path / "ktl", "--column-map", column_map, "--threads", "1")
    for given in (column_map, ktl1920.ColumnMap.from_file(column_map)):
        texts, _ = plugin.group_episodes_text(frame, column_map=given, threads=2)
        assert list(texts) == _ktl_files(tmp_path / "ktl")


def test_a_spell_past_the_longest_gives_bad_records_as_ktl(plugin, tmp_path):
    frame = _sample_frame().head(1)
    frame = pd.concat([frame] * 1003 + [_sample_frame().iloc[5:8]], ignore_index=True)
    source = tmp_path / "long.csv"
    frame.to_csv(source, index=False)
    assert run_ktl(source, "-o", tmp_path / "ktl", "--threads", "1") == 1
    texts, summary = plugin.group_episodes_text(frame, threads=3)
    assert list(texts) == _ktl_files(tmp_path / "ktl")
    assert summary["BadRecords"] == 3


def test_cells_that_are_not_texts_read_as_the_extract_would_hold_them(plugin):
    frame = _sample_frame().head(40)
    expected = plugin.group_episodes(frame, threads=1)
    typed = frame.astype(object).copy()
    typed["STARTAGE"] = [int(v) if v else np.nan for v in frame["STARTAGE"]]
    typed["SEX"] = [int(v) if v else None for v in frame["SEX"]]
    typed["ADMIMETH"] = pd.array([v or None for v in frame["ADMIMETH"]], dtype="string")
    typed["DIAG_20"] = np.nan
    typed["MAINSPEF"] = [float(v) if v else pd.NA for v in frame["MAINSPEF"]]
    got = plugin.group_episodes(typed, threads=1)
    for a, b in zip(got[:3], expected[:3]):
        pd.testing.assert_frame_equal(a, b)


class Code(str):
    """A str of a type of its own, as a frame may hold."""


# Texts of every width (Latin-1, two- and four-byte characters), in a code column and in the
# spell key, and a str of another type: read as the extract ktl reads, written as UTF-8.
def test_cells_of_every_kind_of_text_read_as_ktl_reads_them(plugin, tmp_path):
    frame = _sample_frame().head(60).copy()
    frame.loc[0:9, "DIAG_02"] = ["K56\xe9", "\u03a9K62", "K8\U0001f600", "\xa0", "K569 "] * 2
    frame.loc[10:11, "PROVSPNO"] = "10\xe900"
    frame.loc[12, "PROVSPNO"] = Code(frame.loc[12, "PROVSPNO"])
    frame.loc[13, "DIAG_01"] = Code("K\xe9")
    source = tmp_path / "wide.csv"
    frame.to_csv(source, index=False)
    run_ktl(source, "-o", tmp_path / "ktl", "--threads", "1")
    for threads in (1, 4):
        texts, _ = plugin.group_episodes_text(frame, threads=threads)
        assert list(texts) == _ktl_files(tmp_path / "ktl")


# A cell whose text cannot be made stops the run with its error, and the cells taken before it
# are let go.
def test_a_cell_without_a_text_raises_its_error_and_keeps_nothing(plugin):
    class NoText:
        def __str__(self):
            raise RuntimeError("no text")

    frame = _sample_frame().head(50).astype(object)
    frame["DIAG_03"] = "K" + "x" * 30
    frame.loc[40, "DIAG_05"] = NoText()
    references = sys.getrefcount(frame.loc[0, "DIAG_03"])
    message = None
    try:
        plugin.group_episodes(frame, threads=4)
    except RuntimeError as e:  # not kept: its traceback holds the run's own arrays
        message = str(e)
    after = sys.getrefcount(frame.loc[0, "DIAG_03"])  # outside the assert, which keeps its terms
    assert message == "no text" and after == references


# The spell order is counted natively where the key cells are ASCII texts or missing values, and
# with pandas otherwise; both count alike.
@pytest.mark.parametrize("change", [
    "none", "first row last", "interleaved", "blank parts", "missing parts", "wide key"])
def test_spell_order_counted_natively_as_with_pandas(change):
    frame = _sample_frame().head(80).astype(object)
    if change == "first row last":
        frame = pd.concat([frame.iloc[1:], frame.iloc[:1]], ignore_index=True)
    elif change == "interleaved":
        frame = frame.iloc[[i for pair in zip(range(0, 40), range(40, 80)) for i in pair]]
        frame = frame.reset_index(drop=True)
    elif change == "blank parts":
        frame.loc[[1, 5, 9], "PROCODET"] = ["", " ", "\t\x1f"]
        frame = pd.concat([frame, frame.iloc[[3, 1]]], ignore_index=True)
    elif change == "missing parts":
        frame.loc[[1, 6], "PROCODET"] = [None, np.nan]
        frame.loc[8, "PROVSPNO"] = pd.NA
        frame = pd.concat([frame, frame.iloc[[2, 6, 8]]], ignore_index=True)
    elif change == "wide key":
        frame.loc[[0, 1], "PROVSPNO"] = "\xe9"
        frame = pd.concat([frame, frame.iloc[[0]]], ignore_index=True)
    bound = ktl1920.ColumnMap().bind(frame.columns)
    keys = ktl1920.plugin.frame_columns(frame, bound, keys_only=True)
    native = ktl1920.plugin._native.spell_order(bound.key_columns, keys, len(frame), 5)
    assert (native is None) == (change == "wide key")
    expected = ktl1920.plugin.spell_order_of_texts(frame, bound, 5)
    assert ktl1920.plugin.spell_order(frame, bound, 5) == expected
    assert (expected["SpellsAdded"] > 0) == (change != "none")


# A key that comes back splits its spell: refused with the count and lines, grouped as it is
# when allowed, with the split counted; a blank key part splits nothing.
def test_a_frame_whose_spell_keys_come_back_is_refused(plugin):
    frame = _sample_frame().head(40)
    assert frame["PROVSPNO"].iloc[0] == frame["PROVSPNO"].iloc[1]  # a spell of two rows
    spells = plugin.group_episodes(frame, threads=1).summary["Spells"]
    # Its first row moved to the end: the key comes back once.
    moved = pd.concat([frame.iloc[1:], frame.iloc[:1]], ignore_index=True)
    with pytest.raises(ValueError, match="came back after other keys") as caught:
        plugin.group_episodes(moved)
    assert "again at line 41" in str(caught.value) and "allow_unsorted=True" in str(caught.value)
    result = plugin.group_episodes(moved, allow_unsorted=True)
    order = result.summary["SpellOrder"]
    assert order["SpellsAdded"] == 1 and order["KeysReturned"] == 1
    assert order["Examples"] == [{"Key": "RY6:100003", "FirstLine": 2, "LineAgain": 41}]
    assert result.summary["Spells"] == spells + 1
    blank = frame.copy()
    blank.loc[1, "PROCODET"] = ""
    assert plugin.group_episodes(blank).summary["SpellOrder"]["SpellsAdded"] == 0


# pd.read_csv without dtype=str reads ids as numbers (EPIORDER 01 becomes 1): refused, with
# the columns and the fix.
def test_a_frame_whose_ids_were_read_as_numbers_is_refused(plugin):
    frame = pd.read_csv(SAMPLE / "episodes.csv").head(20)
    with pytest.raises(TypeError, match="dtype=str, keep_default_na=False") as caught:
        plugin.group_episodes(frame)
    assert "PROVSPNO" in str(caught.value) and "EPIORDER" in str(caught.value)


@pytest.mark.parametrize("change,message", [
    ({"drop": "PROVSPNO"}, "PROVSPNO"),
    ({"rename": {"DIAG_02": "DIAG_01"}}, "twice"),
])
def test_a_frame_without_its_key_columns_is_refused(plugin, change, message):
    frame = _sample_frame().head(3)
    frame = frame.drop(columns=[change["drop"]]) if "drop" in change else frame.rename(
        columns=change["rename"])
    with pytest.raises(ValueError, match=message):
        plugin.group_episodes(frame)


def test_an_empty_frame_gives_empty_tables_with_ktls_columns(plugin, ktl_episodes):
    result = plugin.group_episodes(_sample_frame().head(0))
    headers = [t.splitlines()[0].decode() for t in _ktl_files(ktl_episodes)]
    for table, header in zip(result[:3], headers):
        assert len(table) == 0 and ",".join(table.columns) == header
    assert result.episodes["Success"].dtype == "boolean"


def test_tables_made_natively_equal_what_pandas_reads_from_the_text():
    text = ('Record,Line,Mode,SpellId,EpisodeId,SpellSuccess,Success,Errors,Value\n'
            '1,2,APC,"a,b",01,true,false,3,"say ""hi"""\n'
            '2,3,NAC,x,,,true,0,"two\nlines"\n'
            '3,5,APC,\xc3\xa9,02,false,,1,\n').encode()
    names, _ = ktl1920.plugin._native.table_columns(text)
    frame = ktl1920.plugin.frame_from_csv(text)
    expected = pd.read_csv(io.BytesIO(text), dtype=str, keep_default_na=False)
    for name in ("Record", "Line", "Errors"):
        expected[name] = expected[name].astype(np.int64)
    for name in ("SpellSuccess", "Success"):
        expected[name] = expected[name].map({"true": True, "false": False, "": None}).astype(
            "boolean")
    assert names == list(expected.columns)
    pd.testing.assert_frame_equal(frame, expected)
    for bad in (b"", b"A,B\n1\n", b'A\n"open\n', b"Record\nx\n", b"Success\nyes\n"):
        with pytest.raises(ValueError):
            ktl1920.plugin._native.table_columns(bad)
    # Rows split between threads at their starts read as one.
    starts = [text.index(b"\n1,") + 1, text.index(b"\n2,") + 1, text.index(b"\n3,") + 1]
    for threads in (1, 2, 3):
        split = ktl1920.plugin.frame_of_columns(
            *ktl1920.plugin._native.table_columns(text, starts, threads))
        pd.testing.assert_frame_equal(split, frame)
    with pytest.raises(ValueError, match="not a count"):
        ktl1920.plugin._native.table_columns(text + b"x,2,APC,y,03,true,true,0,\n",
                                             starts + [len(text)], 3)

"""The plug-in through the package: loading, info, schema, preparation, single requests."""

import ctypes
import json
import os
import shutil
import subprocess
import sys

import pandas as pd
import pytest

import ktl1920
from ktl1920 import _native
from conftest import KEY_FILE, REFERENCE, SAMPLE

UNKNOWN_MODE = {"Group": "XXX", "Spell": {"Id": "1", "Episodes": [{"Id": "11"}]}}


def _c_getenv(name):
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    return libc.getenv(name.encode())


def test_loads_by_explicit_path_setting_and_beside_the_package(tmp_path, monkeypatch):
    beside = os.path.join(os.path.dirname(ktl1920.__file__), ktl1920.LIBRARY_NAME)
    copy = tmp_path / "copy" / ktl1920.LIBRARY_NAME
    copy.parent.mkdir()
    shutil.copy(beside, copy)
    monkeypatch.delenv("KTL1920_LIBRARY", raising=False)
    assert ktl1920.Plugin().path == beside
    assert ktl1920.Plugin(copy).path == str(copy)
    monkeypatch.setenv("KTL1920_LIBRARY", str(copy))
    assert ktl1920.Plugin().path == str(copy)


@pytest.mark.parametrize("case,expected", [
    ("missing file", "cannot load the plug-in"),
    ("not a plug-in", "does not export CS_PluginName"),
])
def test_a_library_that_cannot_serve_is_refused(tmp_path, monkeypatch, case, expected):
    path = tmp_path / "absent.so" if case == "missing file" else _native.__file__
    with pytest.raises(OSError, match=expected):
        ktl1920.Plugin(path)
    # A setting that is wrong fails too, rather than loading some other plug-in.
    monkeypatch.setenv("KTL1920_LIBRARY", str(path))
    with pytest.raises(OSError, match=expected):
        ktl1920.Plugin()


def test_info():
    info = ktl1920.Plugin().info()
    assert info == {"name": "KTL_1920", "version": "1.0", "major": 1, "minor": 0,
                    "type": info["type"], "protocol": "JSON",
                    "description": "KTL 2019/20 Planning Tool", "interface": 11}


def test_schema_lists_both_modes_once_prepared(plugin):
    schema = plugin.schema()
    modes = {m["Name"]: m for m in schema["SpellEpisode"]["Modes"]}
    assert set(modes) == {"APC", "NAC"}
    assert any(f["Name"] == "DominantServiceLine" for f in modes["APC"]["OutputEpisodeFields"])


def test_failed_preparation_carries_the_report_and_never_the_key(monkeypatch):
    wrong = "WrongKeyText0123"
    monkeypatch.delenv("KTL_REFERENCE_KEY", raising=False)
    p = ktl1920.Plugin()
    with pytest.raises(ktl1920.PreparationError) as caught:
        p.prepare(REFERENCE, key=wrong)
    error = caught.value
    assert error.report["Files"], error.report
    assert "ValidationLists.csv.enc" in error.report_text
    for text in (str(error), repr(error), error.report_text, json.dumps(vars(p), default=str)):
        assert wrong not in text
    assert _c_getenv("KTL_REFERENCE_KEY") is None
    with pytest.raises(RuntimeError, match="not prepared"):
        p.group_episodes(pd.read_csv(SAMPLE / "episodes.csv", dtype=str, nrows=0))


def test_the_key_is_taken_from_text_or_file_and_left_nowhere(monkeypatch):
    key = KEY_FILE.read_text().strip()
    monkeypatch.setenv("KTL_REFERENCE_KEY", "WrongKeyText0123")
    p = ktl1920.Plugin()
    p.prepare(REFERENCE, key_file=KEY_FILE)  # the file named wins over the environment
    assert _c_getenv("KTL_REFERENCE_KEY") == b"WrongKeyText0123"  # put back as it was
    monkeypatch.delenv("KTL_REFERENCE_KEY")
    p.prepare(str(REFERENCE), key=key)
    assert _c_getenv("KTL_REFERENCE_KEY") is None
    assert p.fingerprint and p.reference_folder.endswith(os.sep)


@pytest.mark.parametrize("args,error", [
    ({"folder": "no-such-folder"}, FileNotFoundError),
    ({"key_file": "no-such.key"}, FileNotFoundError),
    ({"key": "0123456789abcdef", "key_file": KEY_FILE}, ValueError),
    ({"key": ""}, ValueError),
    ({"key": 12345}, TypeError),  # never 12,345 NUL bytes
])
def test_preparation_arguments_are_checked_first(args, error):
    args = dict(args)
    folder = args.pop("folder", REFERENCE)
    with pytest.raises(error):
        ktl1920.Plugin().prepare(folder, **args)


PROCESS_CASES = [
    # A mode the plug-in does not know: its own answer, word for word.
    ("unknown mode", json.dumps(UNKNOWN_MODE), None, {
        "Success": False,
        "Errors": [{"Field": "PLUGIN", "Message": "Unknown grouping method, please use APC/NAC",
                    "Value": "", "Index": "", "Section": "episode"}],
        "Episodes": [{"Id": "11", "Success": False}]}),
    ("dict request", UNKNOWN_MODE, None, None),
    # What the plug-in cannot read is answered in place, as ktl group answers it.
    ("malformed", '{"Group":"APC","Spell":', None, {
        "Success": False, "Episodes": [],
        "Errors": [{"Field": "INPUT", "Message": "malformed JSON: Invalid value.",
                    "Value": "at byte 23", "Index": ""}]}),
    ("no spell", '{"Group":"APC"}', None, {
        "Success": False, "Episodes": [],
        "Errors": [{"Field": "INPUT", "Message": "the request has no \"Spell\" object",
                    "Value": "", "Index": ""}]}),
    ("no group", '{"Spell":{"Id":"1","Episodes":[{"Id":"7"}]}}', None, {
        "Success": False, "Episodes": [],
        "Errors": [{"Field": "INPUT", "Message": "the request has no \"Group\"; name the mode "
                    "in it or pass --mode APC|NAC", "Value": "", "Index": ""}]}),
]


@pytest.mark.parametrize("name,request_,mode,expected", PROCESS_CASES,
                         ids=[c[0] for c in PROCESS_CASES])
def test_process(plugin, name, request_, mode, expected):
    if expected is None:
        expected = PROCESS_CASES[0][3]
    assert plugin.process(request_, mode=mode) == expected


def test_process_fills_in_a_missing_mode(plugin):
    line = (SAMPLE / "spells.jsonl").read_text().splitlines()[1]
    request = json.loads(line)
    del request["Group"]
    assert plugin.process(request, mode="APC") == plugin.process(line)


def test_a_cut_response_is_asked_for_again_in_full(plugin):
    lines = (SAMPLE / "spells.jsonl").read_text().splitlines()
    longest = max(lines, key=len)
    full = plugin.process(longest)
    assert len(json.dumps(full)) > 256
    small = ktl1920.Plugin(buffer_size=1)  # raised to the smallest buffer the plug-in takes
    assert small.process(longest) == full
    assert small.buffer_retries == 1
    # Each thread keeps its grown buffer for the requests after.
    assert small.group_requests([longest] * 5, threads=2) == [full] * 5
    assert small.buffer_retries in (2, 3)


def test_bytes_that_are_not_utf8_come_back_as_they_went_in(plugin):
    request = (b'{"Group":"APC","Spell":{"Id":"9","Episodes":[{"Id":"1","Age":"40","SEX":"1",'
               b'"CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"100","TRETSPEF":"100",'
               b'"Diagnosis":["K\xe99"]}]}}')
    response = plugin.process(request)
    values = [e["Value"] for e in response["Episodes"][0]["Errors"]]
    assert "K\udce99" in values
    assert plugin.group_requests([request], threads=1, parse=False)[0].encode(
        "utf-8", "surrogateescape").count(b"K\xe99") == 1


def _load_by_the_system_loader(tmp_path, library_folder):
    """Plugin() in a fresh interpreter with no setting and no copy beside the package, the
    system loader's path being library_folder alone: its path, or the error it raised."""
    package = tmp_path / "package"
    shutil.copytree(os.path.dirname(ktl1920.__file__), package / "ktl1920",
                    ignore=shutil.ignore_patterns(ktl1920.LIBRARY_NAME, "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k not in ("KTL1920_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package)
    if library_folder is not None:
        env["LD_LIBRARY_PATH"] = str(library_folder)
    code = ("import ktl1920\n"
            "try:\n    print(ktl1920.Plugin().path)\n"
            "except OSError as e:\n    print('OSError', e)\n")
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True,
                          text=True, check=True).stdout


# As installed: the run-time name goes to the system loader as it is, which finds it.
def test_without_a_setting_or_a_copy_beside_the_system_loader_finds_it(tmp_path):
    installed = tmp_path / "lib"
    installed.mkdir()
    beside = os.path.join(os.path.dirname(ktl1920.__file__), ktl1920.LIBRARY_NAME)
    shutil.copy(beside, installed / ktl1920.plugin.RUNTIME_NAME)
    assert _load_by_the_system_loader(tmp_path, installed).strip() == ktl1920.plugin.RUNTIME_NAME
    shutil.rmtree(tmp_path / "package")
    failed = _load_by_the_system_loader(tmp_path, None)
    assert failed.startswith("OSError")
    assert ktl1920.plugin.RUNTIME_NAME in failed and ktl1920.LIBRARY_NAME in failed


def test_a_folder_that_differs_from_its_manifest_is_refused(tmp_path):
    folder = tmp_path / "ref"
    shutil.copytree(REFERENCE, folder)
    assert (folder / "MANIFEST.json").exists()
    lists = folder / "Lists.csv.enc"
    lists.write_bytes(lists.read_bytes()[:-8] + bytes(8))
    p = ktl1920.Plugin()
    with pytest.raises(ktl1920.PreparationError, match="is not the set its manifest signs off") as caught:
        p.prepare(folder, key_file=KEY_FILE)
    assert "Lists.csv.enc" in caught.value.problem and caught.value.report_text == ""
    # Skipped on request, as ktl's --no-verify: the plug-in then judges the files itself, and
    # these last bytes it cannot tell from the real ones.
    p.prepare(folder, key_file=KEY_FILE, verify=False)


# One plug-in per process: a Plugin whose preparation another replaced with other files must
# not answer with that set's tables, while a Plugin prepared again, or with the same files, may.
def test_a_plugin_whose_preparation_was_replaced_refuses_to_group(tmp_path):
    other = tmp_path / "other"
    shutil.copytree(REFERENCE, other)
    a = ktl1920.Plugin()
    a.prepare(REFERENCE, key_file=KEY_FILE)
    same = ktl1920.Plugin()
    same.prepare(REFERENCE, key_file=KEY_FILE)
    assert a.process(UNKNOWN_MODE)["Success"] is False  # answered: the same files
    b = ktl1920.Plugin()
    b.prepare(other, key_file=KEY_FILE)
    with pytest.raises(ktl1920.SupersededError, match="since prepared the plug-in") as caught:
        a.process(UNKNOWN_MODE)
    assert str(REFERENCE) in str(caught.value) and str(other) in str(caught.value)
    with pytest.raises(ktl1920.SupersededError):
        a.group_requests([UNKNOWN_MODE])
    b.process(UNKNOWN_MODE)
    a.prepare(REFERENCE, key_file=KEY_FILE)
    a.process(UNKNOWN_MODE)
    with pytest.raises(ktl1920.SupersededError):
        b.process(UNKNOWN_MODE)


def test_version_and_thread_default_as_ktls():
    assert len(ktl1920.__version__.split(".")) == 3
    if hasattr(os, "sched_getaffinity"):
        assert ktl1920.plugin._default_threads(None) <= len(os.sched_getaffinity(0))
    assert os.path.exists(os.path.join(os.path.dirname(ktl1920.__file__), "py.typed"))


def test_arguments_that_would_be_misread_are_refused(plugin):
    # A request given alone would be read a character at a time.
    for requests in (json.dumps(UNKNOWN_MODE), UNKNOWN_MODE, b"{}"):
        with pytest.raises(TypeError, match="for one, pass"):
            plugin.group_requests(requests)
    frame = pd.read_csv(SAMPLE / "episodes.csv", dtype=str, keep_default_na=False, nrows=3)
    for first in (0, 2 ** 63, -1):
        with pytest.raises(ValueError, match="first_record takes 1 to"):
            plugin.group_episodes(frame, first_record=first)
    with pytest.raises(ValueError, match="first_line takes 1 to"):
        plugin.group_episodes(frame, first_line=2 ** 64)


def test_a_deep_manifest_is_refused_saying_why(tmp_path):
    folder = tmp_path / "ref"
    shutil.copytree(REFERENCE, folder)
    (folder / "MANIFEST.json").write_text("[" * 200000)
    with pytest.raises(ktl1920.PreparationError, match="nests deeper than 16 levels"):
        ktl1920.Plugin().prepare(folder, key_file=KEY_FILE)


def test_a_nul_in_a_cell_is_an_error_in_place(plugin):
    frame = pd.read_csv(SAMPLE / "episodes.csv", dtype=str, keep_default_na=False, nrows=1)
    frame.loc[0, "DIAG_01"] = frame.loc[0, "DIAG_01"] + "\0JUNK"
    result = plugin.group_episodes(frame)
    assert not result.spells["Success"].iloc[0] in (True, "true")
    assert "DIAG_01" in result.errors["Message"].iloc[0]
    assert "control byte NUL" in result.errors["Message"].iloc[0]


def test_the_fingerprint_of_bytes_read_is_the_folders():
    files = {name: (REFERENCE / name).read_bytes() for name in _native.reference_file_names()}
    assert _native.fingerprint_of_bytes(files) == _native.fingerprint(str(REFERENCE))
    files["Lists.csv.enc"] += b"x"
    assert _native.fingerprint_of_bytes(files)["sha1"] != _native.fingerprint(str(REFERENCE))["sha1"]
    del files["Lists.csv.enc"]
    assert _native.fingerprint_of_bytes(files)["sha1"] == ""

#!/usr/bin/env python3
"""Every note ktl group prints about a run is in its summary's Notes and on its run page: one
extract per kind of note (bytes not UTF-8, spell keys that come back, sorted or not, a blank
key part, a missing, a case-matched and an unused column, codes --normalise-codes would fix),
grouped with the small hand-made reference set.

Usage: run_notes_test.py KTL KTL_REF PLAIN_REFERENCE_DIR KEY_FILE WORKDIR
"""
import html
import json
import pathlib
import re
import shutil
import subprocess
import sys

ktl, ktl_ref, plain, key, work = sys.argv[1:6]
work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
ref = str(work / "ref")
subprocess.run([ktl_ref, "--key-file", key, "pack", plain, ref], check=True,
               stdout=subprocess.DEVNULL)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


HEAD = "PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,OPER_01"


def extract(*rows, head=HEAD):
    return (head + "\n" + "".join(r + "\n" for r in rows)).encode("latin-1")


ROW = "P1,{key},1,25,1,1,11,300,300,{dx},"
# name, the extract's bytes, ktl group's options, the kind of note it must give
CASES = [
    ("bytes not UTF-8", extract(ROW.format(key="A1", dx="D\xe9")), [], "invalid-utf8"),
    ("spell keys that come back",
     extract(ROW.format(key="A1", dx="D1"), ROW.format(key="B2", dx="D1"),
             ROW.format(key="A1", dx="D1")), ["--allow-unsorted"], "split-spells"),
    ("spell keys sorted",
     extract(ROW.format(key="B2", dx="D1"), ROW.format(key="A1", dx="D1"),
             ROW.format(key="B2", dx="D1")), ["--sort"], "sorted-by-key"),
    ("a blank key part", extract("," + ROW.format(key="A1", dx="D1").split(",", 1)[1]), [],
     "blank-spell-key"),
    ("a missing column",
     extract("P1,A1,1,25,1,1,11,300,D1,", head=HEAD.replace("TRETSPEF,", "")),
     ["--allow-missing-columns"], "missing-columns"),
    ("a column in another case",
     extract(ROW.format(key="A1", dx="D1"), head=HEAD.replace("TRETSPEF", "tretspef")), [],
     "case-matched-columns"),
    ("an unused column", extract(ROW.format(key="A1", dx="D1") + ",x", head=HEAD + ",NOTE"), [],
     "unused-columns"),
    ("codes normalising would fix", extract(ROW.format(key="A1", dx="d1")), [],
     "normalising-would-fix"),
]
for number, (name, data, options, kind) in enumerate(CASES):
    folder = work / f"case{number}"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "in.csv").write_bytes(data)
    done = subprocess.run([ktl, "group", "--ref", ref, "--key-file", key, *options, "in.csv",
                           "-o", "out.csv", "--output-format", "csv", "--summary", "run.json",
                           "--report", "run.html"], cwd=folder, capture_output=True)
    if done.returncode not in (0, 1):
        fail(f"{name}: exit {done.returncode}: {done.stderr.decode(errors='replace')}")
        continue
    terminal = (done.stdout + done.stderr).decode("utf-8", "replace")
    notes = json.loads((folder / "run.json").read_text(encoding="utf-8")).get("Notes", [])
    if kind not in [n["Kind"] for n in notes]:
        fail(f"{name}: the summary has no note {kind!r}: {notes}")
    page = (folder / "run.html").read_text(encoding="utf-8")
    shown = html.unescape(re.sub(r"<[^>]+>", "", page))
    for note in notes:
        # The terminal may break a long note over lines; its words are the summary's.
        words = " ".join(note["Text"].split())
        if words not in " ".join(terminal.split()):
            fail(f"{name}: the terminal does not print the note {note['Text'][:60]!r}:\n{terminal}")
        if words not in " ".join(shown.split()):
            fail(f"{name}: the page does not show the note {note['Text'][:60]!r}")
    if "<h2>Notes</h2>" not in page:
        fail(f"{name}: the page has no Notes section")

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print(f"run notes: {len(CASES)} kinds, each in the terminal, the summary and the page")

#!/usr/bin/env python3
"""Runs the built ktl against the stand-in plug-in on inputs that used to go wrong: a stray
quote in a large extract, a million broken rows, byte order marks, Latin-1 text, trailing blank
lines and unsorted spell keys. Each run's summary must account for every input line, and the
CSV outputs must be UTF-8 that a strict reader takes.
Usage: extract_input_test.py KTL FAKE_PLUGIN WORKDIR"""
import csv
import gzip
import io
import json
import os
import shutil
import subprocess
import sys

ktl, plugin, work = (os.path.abspath(a) for a in sys.argv[1:4])
# Under AddressSanitizer freed memory waits in a quarantine (up to 256 MB) before it is used
# again, so the peak would follow how much a run freed rather than what it held: the memory
# checks below measure without it.
os.environ["ASAN_OPTIONS"] = ":".join(
    option for option in (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0") if option)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "ref"))
os.chdir(work)
for name in ["ValidationLists", "Lists", "RuleDefs", "TriggerAndRulesToHrg", "ServiceLineToNPoC",
             "ServiceLineToOutputCode"]:
    with open("ref/%s.csv.enc" % name, "w") as f:
        f.write(name + "\n")

HEADER = b"PROCODET,PROVSPNO,EPIORDER,STARTAGE,DIAG_01\n"
failures = []


def row(spell, episode="01", diagnosis="A000"):
    return b"RXX,%s,%s,40,%s\n" % (spell.encode(), episode.encode(), diagnosis.encode())


def group(path, *options):
    """Groups path; returns the exit status, the terminal text and the JSON summary, whose size
    in bytes it keeps as "_Bytes"."""
    run = subprocess.run([ktl, "group", "--plugin", plugin, "--ref", "ref", path, "-o", "out",
                          "--summary", "summary.json", "--allow-missing-columns", *options],
                         capture_output=True)
    summary = {}
    if os.path.exists("summary.json"):
        with open("summary.json", "rb") as f:
            data = f.read()
        summary = json.loads(data.decode("utf-8"))  # strict: it must be UTF-8
        summary["_Bytes"] = len(data)
        os.remove("summary.json")
    return run.returncode, run.stderr.decode("utf-8"), summary


def strict_csv(path):
    """The rows of a CSV output, read as strictly as pandas reads UTF-8."""
    with open(path, "rb") as f:
        return list(csv.reader(io.StringIO(f.read().decode("utf-8", errors="strict"))))


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def kinds(summary):
    return [note["Kind"] for note in summary["Notes"]]


def lines_accounted(name, text, summary):
    lines = summary.get("Input", {}).get("Lines", {})
    parts = lines.get("Header", 0) + lines.get("InRowsGrouped", 0) + lines.get("InBrokenRows", 0) + \
        lines.get("Blank", 0)
    want = text.count(b"\n") + (0 if text.endswith(b"\n") or not text else 1)
    check(name, lines.get("Read") == want == parts, "lines %s, file has %d" % (lines, want))


# Small inputs, one line per case: the input's bytes, options, the exit status, and what the
# summary and outputs must show.
CASES = [
    ("trailing blank lines", "blank.csv", HEADER + row("1") + row("2") + b"\n\n\r\n", [], 0,
     lambda s, t: s["Input"]["Lines"]["Blank"] == 3 and s["BadRecords"] == 0),
    ("blank lines inside a spell", "inner.csv", HEADER + row("1") + b"\n" + row("1", "02"), [], 0,
     lambda s, t: s["Spells"] == 1 and s["Episodes"] == 2),
    ("unsorted A, B, A allowed", "unsorted.csv", HEADER + row("A") + row("B") + row("A") + row("C"),
     ["--allow-unsorted"], 0,
     lambda s, t: s["SpellOrder"]["SpellsAdded"] == 1 and "split-spells" in kinds(s) and
     t.count("spells split: 1 spell key came back after other keys, adding 1 spell "
             "(RXX:A at line 2, again at line 4)") == 1),
    ("sorted by number", "numbers.csv", HEADER + row("9") + row("10") + row("11"), [], 0,
     lambda s, t: s["SpellOrder"]["SpellsAdded"] == 0 and kinds(s) == ["missing-columns"] and
     "split" not in t),
    ("stray quote", "quote.csv", HEADER + row("1") + b'RXX,2,"01,40,A000\n' + row("3") + row("4"),
     [], 1, lambda s, t: s["BadRecords"] == 1 and s["Spells"] == 4 and
     s["Input"]["Lines"]["InBrokenRows"] == 1),
    ("quoted field over lines", "multi.csv", HEADER + b'RXX,1,01,40,"A000\nB"\n' + row("2"),
     ["--multiline-fields"], 0, lambda s, t: s["Spells"] == 2 and s["Input"]["Lines"]["InRowsGrouped"] == 3),
    ("byte order mark on JSON lines", "bom.jsonl",
     b'\xef\xbb\xbf{"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"1","Diagnosis":["A000"]}]}}\n',
     ["--output-format", "csv"], 0, lambda s, t: s["BadRecords"] == 0 and s["Spells"] == 1),
    ("Latin-1 read as UTF-8", "latin.csv", HEADER + b"RXX,1,01,40,K56\xe9\n", [], 0, lambda s, t: s["Input"]["InvalidUtf8Bytes"] == 1 and "not UTF-8" in t and
     any("K56\ufffd" in f for r in strict_csv("out.errors.csv") for f in r)),
    ("Latin-1 read as Latin-1", "latin1.csv", HEADER + b"RXX,1,01,40,K56\xe9\n", ["--input-encoding", "latin-1"],
     0, lambda s, t: s["Input"]["InvalidUtf8Bytes"] == 0 and
     any("K56\u00e9" in f for r in strict_csv("out.errors.csv") for f in r)),
    ("gzip JSON lines, told by their first bytes", "requests.data",
     gzip.compress(b'{"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"1","Diagnosis":["A000"]}]}}\n' * 3),
     ["--output-format", "csv"], 0,
     lambda s, t: s["Spells"] == 3 and s["Input"]["Compression"] == "gzip" and
     s["Input"]["Format"] == "jsonl" and "(jsonl, gzip, utf-8)" in t),
    ("cp1252", "cp.csv", HEADER + b"RXX,1,01,40,\x80\n", ["--input-encoding", "cp1252"], 0,
     lambda s, t: any("\u20ac" in f for r in strict_csv("out.errors.csv") for f in r)),
]

for name, path, text, options, status, expect in CASES:
    with open(path, "wb") as f:
        f.write(text)
    rc, terminal, summary = group(path, *options)
    check(name, rc == status, "exit %d, wanted %d: %s" % (rc, status, terminal))
    if not summary:
        check(name, False, "no summary")
        continue
    try:
        check(name, expect(summary, terminal), json.dumps(summary.get("Input")) + "\n" + terminal)
    except (KeyError, UnicodeDecodeError, csv.Error) as e:
        check(name, False, "%r\n%s" % (e, terminal))
    if path.endswith(".csv"):
        lines_accounted(name, text, summary)
        for part in ["episodes", "spells", "errors"]:
            strict_csv("out.%s.csv" % part)



def write_rows(path, count, line_of):
    """Writes the header and count rows, line_of(i) for each, from a process of its own: ktl's
    peak memory, as the kernel reports it, starts from what this process held when it started
    ktl, so this process must stay small."""
    subprocess.run([sys.executable, "-c", """
import sys
path, count = sys.argv[1], int(sys.argv[2])
line_of = eval(sys.argv[3])
with open(path, "wb") as f:
    f.write(%r)
    for start in range(0, count, 10000):
        f.write(b"".join(line_of(i) for i in range(start, min(count, start + 10000))))
""" % HEADER, path, str(count), line_of], check=True)


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


# A stray quote in a large extract costs one row, and every line is accounted for.
write_rows("big.csv", 100000,
           r"""lambda i: b'RXX,000002,"01,40,A000\n' if i == 2 else b"RXX,%06d,01,40,A000\n" % (i + 1)""")
rc, terminal, summary = group("big.csv", "--threads", "4")
check("stray quote in a large extract", rc == 1 and summary.get("BadRecords") == 1 and
      summary.get("Spells") == 100000, "exit %d, %s" % (rc, terminal))
lines = summary.get("Input", {}).get("Lines", {})
check("stray quote in a large extract", lines.get("Read") == 100001 and lines.get("InBrokenRows") == 1 and
      lines.get("InRowsGrouped") == 99999, "lines %s" % lines)
check("stray quote in a large extract", count_lines("out.episodes.csv") == 100001, "episode rows")

# A million broken rows, or a million rows of one spell key: one kind of error each, a small
# summary, and memory that does not grow with the count.
SHAPES = [
    ("broken rows, one key", r"""lambda i: b"RXX,1,broken\n" """),
    ("rows of one key", r"""lambda i: b"RXX,1,01,40,A000\n" """),
    ("broken rows, a key each", r"""lambda i: b"RXX,%d,broken\n" % i"""),
]
for name, line_of in SHAPES:
    write_rows("small.csv", 10000, line_of)
    _, _, small = group("small.csv", "--threads", "2")
    write_rows("large.csv", 1000000, line_of)
    rc, _, summary = group("large.csv", "--threads", "2")
    check(name, rc == 1, "exit %d" % rc)
    check(name, summary.get("BadRecords", 0) >= 990000, "bad records %s" % summary.get("BadRecords"))
    check(name, len(summary.get("Errors", [])) <= 2, "error kinds %s" % summary.get("Errors"))
    size = summary.get("_Bytes", 0)
    check(name, size < 64 * 1024 and size < 2 * small.get("_Bytes", 0), "summary of %d bytes" % size)
    grown = summary.get("PeakMemoryKiB", 0) - small.get("PeakMemoryKiB", 0)
    check(name, grown < 16 * 1024, "peak memory grew by %d KiB with 100 times the rows (%d KiB)" %
          (grown, summary.get("PeakMemoryKiB", 0)))
    check(name, summary["Input"]["Lines"]["Read"] == 1000001, "lines %s" % summary["Input"]["Lines"])

# Errors of many kinds: the kinds counted are capped, and the summary says how many more.
write_rows("kinds.csv", 20000, r"""lambda i: b"RXX,%d%s\n" % (i, b",x" * (i % 3000 + 5))""")
rc, terminal, summary = group("kinds.csv")
more = summary.get("MoreErrors", {})
check("many kinds", len(summary.get("Errors", [])) == 100 and more.get("KindsUncounted") is True and
      sum(e["Count"] for e in summary["Errors"]) + more.get("Count", 0) == 20000, json.dumps(more))
check("many kinds", "other kinds" in terminal, terminal)

if failures:
    print("FAIL:\n" + "\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("all extract input checks passed")

#!/usr/bin/env python3
"""Groups the bundled sample's extract in several row orders and forms with the real plug-in:
an extract whose spell keys come back is refused by default with the splits counted, grouped
as it is under --allow-unsorted with the spells it adds counted, and grouped under --sort
exactly as the sorted extract is (the outputs compared after sorting both by key). A refused
run leaves the earlier outputs as they were and nothing beside them.
Usage: spell_order_test.py KTL REFDIR SAMPLE_DIR WORKDIR"""
import csv
import gzip
import io
import json
import os
import random
import shutil
import subprocess
import sys

ktl, ref, sample, work = (os.path.abspath(a) for a in sys.argv[1:5])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


with open(os.path.join(sample, "episodes.csv"), "rb") as f:
    lines = f.read().splitlines(keepends=True)
HEADER, ROWS = lines[0], lines[1:]


def key_of(row):
    fields = next(csv.reader([row.decode()]))
    return fields[0], fields[1]


def spells_of(rows):
    """The sample's spells as lists of rows, in order: consecutive rows of one key."""
    spells = []
    for row in rows:
        if spells and key_of(spells[-1][-1]) == key_of(row) and key_of(row)[0]:
            spells[-1].append(row)
        else:
            spells.append([row])
    return spells


def interleaved(rows, seed):
    """The rows in a random order that keeps each spell's rows in their order."""
    spells = spells_of(rows)
    places = [(random.Random(seed + i).random(), s) for s, spell in enumerate(spells)
              for i in range(len(spell))]
    random.Random(seed).shuffle(places)
    places.sort()
    taken = [0] * len(spells)
    out = []
    for _, s in places:
        out.append(spells[s][taken[s]])
        taken[s] += 1
    return out


def by_episode_order(rows):
    return sorted(rows, key=lambda row: next(csv.reader([row.decode()]))[2])


def last_row_at_end(rows):
    """The last row of the first spell of two rows or more, moved to the very end."""
    spells = spells_of(rows)
    first = next(i for i, spell in enumerate(spells) if len(spell) > 1)
    moved = spells[first].pop()
    return [row for spell in spells for row in spell] + [moved]


def blank_inside(rows):
    """A row with a blank spell-key part put inside a spell of three rows."""
    spells = spells_of(rows)
    target = next(i for i, spell in enumerate(spells) if len(spell) > 2 and key_of(spell[0])[0])
    blank = b"," + spells[target][1].split(b",", 1)[1]
    spells[target].insert(2, blank)
    return [row for spell in spells for row in spell]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout


def run(path, prefix, *options, stdin=None):
    args = [ktl, "group", "--ref", ref, "--key-file", os.path.join(sample, "sample.key"),
            "--format", "csv", path, "-o", prefix, "--summary", prefix + ".json", *options]
    if os.path.exists(prefix + ".json"):
        os.remove(prefix + ".json")
    result = subprocess.run(args, input=stdin, capture_output=True)
    summary = {}
    if os.path.exists(prefix + ".json"):
        with open(prefix + ".json") as f:
            summary = json.load(f)
    return result.returncode, result.stderr.decode(), summary


def outputs(prefix):
    """Each output's rows without Record and Line (which tell input places), sorted."""
    found = {}
    for part in ["episodes", "spells", "errors"]:
        with open("%s.%s.csv" % (prefix, part), newline="") as f:
            rows = [row[2:] for row in csv.reader(f)]
        found[part] = [rows[0]] + sorted(rows[1:])
    return found


def spell_keys(prefix):
    with open(prefix + ".spells.csv", newline="") as f:
        return [(row["PROCODET"], row["PROVSPNO"]) for row in csv.DictReader(f)]


def in_key_order(keys):
    order = [(a, int(b) if b.isdigit() else b) for a, b in keys]
    return order == sorted(order)


# The sample as it comes is the reference: its spell keys never come back.
code, text, reference = run(os.path.join(sample, "episodes.csv"), "reference")
check("the sample", code == 0 and reference["SpellOrder"]["SpellsAdded"] == 0 and
      "split" not in text and "sorted" not in text, text)
SPELLS = reference.get("Spells", 0)
expected = outputs("reference")

shuffled = interleaved(ROWS, 7)
# name, extract bytes, whether it goes by standard input, default exit, spells added by the
# order, whether --sort must give the reference's outputs.
CASES = [
    ("sorted", HEADER + b"".join(ROWS), False, 0, 0, True),
    ("shuffled", HEADER + b"".join(shuffled), False, 2, None, True),
    ("sorted by episode order", HEADER + b"".join(by_episode_order(ROWS)), False, 2, None, True),
    ("blank key part inside a spell", HEADER + b"".join(blank_inside(ROWS)), False, 0, 0, False),
    ("a key back once at the very end", HEADER + b"".join(last_row_at_end(ROWS)), False, 2, 1, True),
    ("standard input", HEADER + b"".join(shuffled), True, 2, None, True),
    ("gzip", gzip.compress(HEADER + b"".join(shuffled)), False, 2, None, True),
    ("zstd", zstd(HEADER + b"".join(shuffled)), False, 2, None, True),
    ("zstd on standard input", zstd(HEADER + b"".join(shuffled)), True, 2, None, True),
]

print("%-34s %5s %7s %6s %6s" % ("extract", "exit", "spells", "split", "--sort"))
for name, data, piped, status, added, same in CASES:
    with open("in.data", "wb") as f:
        f.write(data)
    path, stdin = ("-", data) if piped else ("in.data", None)
    # A refused run keeps what the output names held and leaves nothing beside them.
    for part in ["episodes", "spells", "errors"]:
        with open("out.%s.csv" % part, "w") as f:
            f.write("earlier\n")
    if os.path.exists("out.json"):
        os.remove("out.json")
    before = sorted(os.listdir("."))
    code, text, _ = run(path, "out", stdin=stdin)
    check(name, code == status, "exit %d, wanted %d: %s" % (code, status, text))
    if code == 2:
        check(name, sorted(os.listdir(".")) == before, "left behind: %s" % os.listdir("."))
        check(name, all(open("out.%s.csv" % p).read() == "earlier\n"
                        for p in ["episodes", "spells", "errors"]), "earlier outputs changed")
        check(name, "came back after other keys" in text and "--sort" in text and
              "again at line" in text, text)
    code, text, loose = run(path, "loose", "--allow-unsorted", stdin=stdin)
    order = loose.get("SpellOrder", {})
    split = order.get("SpellsAdded")
    check(name, code == 0 and (added is None or split == added) and
          (split > 0) == (status == 2), "allowed: exit %d, order %s" % (code, order))
    base = SPELLS + (1 if "blank" in name else 0)
    check(name, loose.get("Spells") == base + split, "spells %s, added %s" % (loose.get("Spells"), split))
    if split:
        check(name, order["Examples"] and order["Examples"][0]["FirstLine"] < order["Examples"][0]["LineAgain"],
              json.dumps(order))
        check(name, any(n["Kind"] == "split-spells" for n in loose["Notes"]), json.dumps(loose["Notes"]))
        check(name, "spells split: " in text and "again at line %d" % order["Examples"][0]["LineAgain"]
              in text, "the terminal does not name the splits: " + text)
    before = sorted(os.listdir("."))
    code, text, ordered = run(path, "sorted", "--sort", "--sort-memory", "1", stdin=stdin)
    check(name, code == 0 and ordered.get("Spells") == base and ordered["SpellOrder"]["Sorted"] and
          ordered["SpellOrder"]["SpellsAdded"] == split, "--sort: exit %d: %s" % (code, text))
    check(name, in_key_order(spell_keys("sorted")), "--sort: spells not in key order")
    check(name, "so the outputs are in key order" in text, "--sort: the summary does not say so")
    left = set(os.listdir(".")) - set(before) - {"sorted.%s.csv" % p for p in ["episodes", "spells", "errors"]}
    check(name, left <= {"sorted.json"}, "--sort left %s" % left)
    equal = outputs("sorted") == expected
    if same:
        check(name, equal, "--sort gave other outputs than the sorted extract")
    print("%-34s %5d %7d %6d %6s" % (name, status, loose.get("Spells", 0), split or 0,
                                    "same" if equal else "-"))

if failures:
    print("FAIL:\n" + "\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("all spell order checks passed")

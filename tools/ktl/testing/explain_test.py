#!/usr/bin/env python3
"""ktl explain with the real plug-in on the small hand-made reference set, given an output code
for every service line and a description for some trigger rows.

A table of spells, one per rule type: the account names the deciding value (the code and its
position that hit the list, the single value, the sum with its addends) and the service line
with its output code. Then the form with two sets: for a one-rule edit and for an edited list,
the account names the rule or the list entry that changed, in the words ktl-ref diff uses for
the same edit. Then the errors that say how to name a spell.

Usage: explain_test.py KTL KTL_REF PLAIN_REFERENCE_DIR KEY_FILE WORKDIR
"""
import json
import pathlib
import shutil
import subprocess
import sys

ktl, ktl_ref, plain, key, work = sys.argv[1:6]
work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def make_set(name, edit=None):
    """A packed copy of the hand-made set, every service line with an output code; edit(folder)
    changes the plain files first."""
    folder = work / (name + "-plain")
    shutil.copytree(plain, folder)
    with open(folder / "ServiceLineToOutputCode.csv", "a") as out:
        out.write("".join(f"S{n},O{n}\n" for n in (1, 5, 7, 8, 9)))
    triggers = folder / "TriggerAndRulesToHrg.csv"
    rows = triggers.read_text().splitlines()
    rows = [r.replace("APC,Default,K5,R5,S5,,", "APC,Default,K5,R5,S5,Weighted diagnoses,")
            for r in rows]
    triggers.write_text("\n".join(rows) + "\n")
    if edit:
        edit(folder)
    subprocess.run([ktl_ref, "--key-file", key, "pack", str(folder), str(work / name)],
                   check=True, stdout=subprocess.DEVNULL)
    return str(work / name)


def replace_line(path, old, new):
    text = path.read_text()
    assert old + "\n" in text, (path, old)
    path.write_text(text.replace(old + "\n", new + "\n"))


BASE = {"PROCODET": "P1", "Age": "25", "SEX": "1", "CLASSPAT": "1", "ADMIMETH": "11",
        "MAINSPEF": "300", "TRETSPEF": "300", "Diagnosis": ["D1"]}


def request(name, **items):
    episode = dict(BASE, Id="E1", **items)
    return json.dumps({"Group": "APC", "Spell": {"Id": name, "Episodes": [episode]}})


def explain(refs, text, *extra):
    path = work / "request.json"
    path.write_text(text)
    args = [ktl, "explain", "--key-file", key, "--colour", "never"]
    for ref in refs:
        args += ["--ref", ref]
    return subprocess.run(args + list(extra) + [str(path)], capture_output=True, text=True)


old = make_set("old")
gate = {"GateTriggerField": "Procedure", "GateTriggerPos": "0"}
# name, the episode's items, the fragments the account must hold (in this order)
CASES = [
    ("True", {}, ["gate Always: held", "rule 1 True: held"]),
    ("DataItemInList", {"ADMIMETH": "21"},
     ["K0: decided S0 (O0)", "rule 1 DataItemInList ADMIMETH [1..1] in Emergency: held",
      "ADMIMETH is 21, in Emergency"]),
    ("DataItemInList, the single value that missed", {"SEX": "1", "CLASSPAT": "2"},
     ["KG: decided SGC", "gate GSex2: not a candidate", "SEX is 1, not in Female"]),
    ("NestedDataItemInList", {"Procedure": ["A01", "Y1", "Z1"]},
     ["K1: decided S1 (O1)", "values in Chain1 of Procedure 1..10: A01 1, Y1 - (supplementary), "
      "Z1 2 (supplementary)"]),
    ("DGVPInList", {"Procedure": ["B02"]},
     ["dominant procedure: B02 has the highest rank, 9, of 1 candidate", "K2: decided S2 (O2)",
      "the dominant procedure (DGVP) is B02, in DgvpB"]),
    ("NestedDGVPInList", {"Procedure": ["B02", "Z2"]},
     ["K3: decided S3 (O3)",
      "from the dominant procedure B02: values in Chain3 of Procedure 1..10: B02 1, Z2 2"]),
    ("SumListValues", {"Diagnosis": ["D5", "D5"]},
     ["K5: decided S5 (O5)", 'row S5 (O5) "Weighted diagnoses" (decided)',
      "3 (D5 at 1) + 3 (D5 at 2) = 6, at least the threshold 6"]),
    ("SumDistinctValues", {"Diagnosis": ["D5", "D6", "D5"]},
     ["K6: decided S6 (O6)",
      "3 (D5 at 1) + 4 (D6 at 2) = 7, at least the threshold 7; counted once: D5 at 3 again"]),
    ("RelDataItemInList", dict(gate, Procedure=["C03", "Y1", "Z1"]),
     ["K7: decided S7 (O7)", "the gate's trigger is Procedure at index 0; after it: "
      "Y1 at 2 (supplementary, not in RelSite) Z1 at 3 (supplementary, in RelSite)"]),
    ("AllDataItemInList", {"ProcedureOld": ["E05"]},
     ["K8: decided S8 (O8)", "Procedure has no code at positions 1..10; ProcedureOld 1, E05, is in OldProc"]),
    ("NextDataItemInList", dict(gate, Procedure=["C03", "F06", "Z1"]),
     ["K9: decided S9 (O9)", "the next code, F06 at 2, is in NextProc"]),
]
for name, items, fragments in CASES:
    result = explain([old], request("s", **items))
    if result.returncode != 0:
        fail(f"{name}: exit {result.returncode}: {result.stderr}")
        continue
    at = 0
    for fragment in fragments:
        found = result.stdout.find(fragment, at)
        if found < 0:
            fail(f"{name}: no {fragment!r} after offset {at} in:\n{result.stdout}")
            break
        at = found

# The account's wording: the episode's place, the output codes, no empty names.
result = explain([old], request("s", Diagnosis=["D5", "D5"]))
for fragment in ["spell s (APC): dominant service line S5 (O5), NPoC N5",
                 "episode 1 of 1 (Id E1): held",
                 "dominant service line: S5 (O5) has the highest priority, 5, of 1 candidate",
                 "NPoC: N5, of S5 (O5)"]:
    if fragment not in result.stdout:
        fail(f"the account has no {fragment!r}:\n{result.stdout}")
for empty in ["NPoC of :", " ()", "[..]"]:
    if empty in result.stdout:
        fail(f"the account has an empty name {empty!r}")
result = explain([old], request("s"))
if "NPoC: none, as there is no dominant service line" not in result.stdout:
    fail(f"an episode without a service line:\n{result.stdout}")
# --json keeps the trace document, the values in it.
result = explain([old], request("s", Diagnosis=["D5", "D5"]), "--json")
answer = json.loads(result.stdout)
if answer["Trace"].get("OutputCodes", {}).get("S5") != "O5":
    fail("--json has no output codes in its trace")

# Two sets: each edit as ktl-ref diff reports it, and where the walks part.
EDITS = [
    ("one rule", lambda f: replace_line(f / "RuleDefs.csv", "R5,SumListValues,Diagnosis,1,10,6,Weights",
                                        "R5,SumListValues,Diagnosis,1,10,7,Weights"),
     ["rule set changed: R5", "+ rule 1: SumListValues Diagnosis 1..10 threshold 7 list Weights"],
     "trigger key K5, row S5, rules R5, rule 1 SumListValues Diagnosis [1..10] threshold 6 in "
     "Weights: held under old, failed under new"),
    ("a value in a list", lambda f: replace_line(f / "Lists.csv", "Weights,D5,3", "Weights,D5,2"),
     ["list Weights: code D5 value 3 -> 2"], "rules R5, rule 1"),
    ("a code out of a list", lambda f: replace_line(f / "Lists.csv", "Weights,D5,3", "Weights,D7,3"),
     ["list Weights: code removed: D5"], "row S5, rule 1"),
]
for name, edit, changes, where in EDITS:
    new = make_set("new-" + name.replace(" ", "-"), edit)
    diff = subprocess.run([ktl_ref, "--key-file", key, "diff", old, new], capture_output=True,
                          text=True).stdout
    result = explain([old, new], request("sum6", Diagnosis=["D5", "D5"]))
    if result.returncode != 0:
        fail(f"two sets, {name}: exit {result.returncode}: {result.stderr}")
        continue
    text = result.stdout
    if "old: " + old + ": dominant service line S5 (O5), NPoC N5" not in text:
        fail(f"two sets, {name}: no old outcome:\n{text}")
    if "dominant service line none, NPoC none" not in text:
        fail(f"two sets, {name}: no new outcome:\n{text}")
    if where not in text:
        fail(f"two sets, {name}: the parting is not at {where!r}:\n{text}")
    for change in changes:
        if "changed: " + change not in text:
            fail(f"two sets, {name}: no change {change!r}:\n{text}")
        if change.split(":")[0] not in diff:
            fail(f"two sets, {name}: ktl-ref diff does not report {change!r}:\n{diff}")
    result = explain([old, new], request("sum6", Diagnosis=["D5", "D5"]), "--json")
    comparison = json.loads(result.stdout)["Comparison"]
    if not comparison["Partings"] or comparison["Partings"][0]["Episode"] != 0:
        fail(f"two sets, {name}: --json has no parting: {comparison}")
result = explain([old, old], request("same", ADMIMETH="21"))
if "grouped alike under both sets" not in result.stdout:
    fail(f"one set twice: {result.stdout}")

# Errors that say how a spell is named.
extract = work / "in.csv"
extract.write_text("PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,"
                   "DIAG_01\nP1,A1,1,25,1,1,21,300,300,D1\nP1,B2,1,25,1,1,11,300,300,D5\n")
result = subprocess.run([ktl, "explain", "--ref", old, "--key-file", key, "--spell", "B2",
                         str(extract)], capture_output=True, text=True)
for fragment in ["no spell with the key B2", "a key is PROCODET:PROVSPNO", "e.g. P1:A1",
                 "the input has 2 spells, the last from line 3"]:
    if result.returncode != 2 or fragment not in result.stderr:
        fail(f"--spell with a bad key: exit {result.returncode}, no {fragment!r}: {result.stderr}")
result = subprocess.run([ktl, "explain", "--ref", old, "--key-file", key, "--spell", "P1:B2",
                         str(extract)], capture_output=True, text=True)
if "spell P1:B2 (APC, line 3)" not in result.stdout:
    fail(f"--spell names the spell by key and line: {result.stdout[:200]}")
lines = work / "in.jsonl"
lines.write_text(request("a") + "\n" + request("b") + "\n")
result = subprocess.run([ktl, "explain", "--ref", old, "--key-file", key, "--line", "9",
                         str(lines)], capture_output=True, text=True)
if result.returncode != 2 or "has 2 lines" not in result.stderr:
    fail(f"--line past the end: {result.stderr}")

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("explain: all checks passed")

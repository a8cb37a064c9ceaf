#!/usr/bin/env python3
"""Generate a reference set and requests shaped like busy real activity, for the benchmarks.

The reference set is the national-shaped one of generate_national.py with the positions that
real rules test: most list rules on diagnoses and procedures look at every position, not at
the first alone, and score rules at the secondary diagnoses. The national-shaped requests are
drawn without regard to the rules, so few service lines come out of them. These are drawn for
the rules: each episode is meant
for a number of trigger keys (5 to 8 for most, a tail to 25, a few routine episodes for none)
and carries codes that make one gate and one entry of each hold, among codes that make none.
APC spells have 3 to 4 episodes on average. About 40 % of lines carry non-ASCII text in ids and
codes, written as JSON \\u escapes (what Python's json writer makes of it), and about 3 % of
lines cannot be read as requests. The output is a pure function of the seed and the reference.

Usage: generate_activity.py NATIONAL_DIR OUT_DIR [--seed N] [--spells N]
Reads the plain reference files that generate_national.py wrote to NATIONAL_DIR; writes the
six plain reference files and spells.jsonl (one request a line, APC and NAC) to OUT_DIR.
"""

import argparse
import json
import os
import random
import shutil

# Non-ASCII letters as extracts carry them in names of places and in mistyped codes.
ACCENTED = "\u00c0\u00c9\u00d6\u00dc\u00e0\u00e9\u00e8\u00f1\u00f6\u00fc\u00df\u00b2\u00b5"


REFERENCE_FILES = ("ValidationLists.csv", "Lists.csv", "RuleDefs.csv", "TriggerAndRulesToHrg.csv",
                   "ServiceLineToNPoC.csv", "ServiceLineToOutputCode.csv")
LAST_POSITION = {"Diagnosis": "20", "Procedure": "24"}


def read_rows(path):
    with open(path, newline="") as f:
        return [line.rstrip("\n").split(",") for line in f]


def widen_rules(rng, rows):
    """The rule rows with the positions real rules test."""
    out = []
    for row in rows:
        name, kind, item, first, last, threshold, listed = row
        if item in LAST_POSITION and first == "" and last == "":
            if kind == "SumListValues":
                first, last = "2", LAST_POSITION[item]
            elif kind in ("DataItemInList", "AllDataItemInList") and rng.random() < 0.5:
                first, last = "1", LAST_POSITION[item]
        out.append([name, kind, item, first, last, threshold, listed])
    return out


def write_reference(rng, national_dir, out_dir):
    for name in REFERENCE_FILES:
        if name != "RuleDefs.csv":
            shutil.copyfile(os.path.join(national_dir, name), os.path.join(out_dir, name))
    rules = widen_rules(rng, read_rows(os.path.join(national_dir, "RuleDefs.csv")))
    with open(os.path.join(out_dir, "RuleDefs.csv"), "w", newline="\n") as f:
        for row in rules:
            f.write(",".join(row) + "\n")


class Reference:
    def __init__(self, folder):
        self.lists = {}
        for name, code, value in read_rows(folder + "/Lists.csv"):
            self.lists.setdefault(name, []).append((code, int(value)))
        self.list_codes = {name: set(c for c, _ in codes) for name, codes in self.lists.items()}
        self.small = {}
        self.diagnoses = []
        self.procedures = []
        for name, code in read_rows(folder + "/ValidationLists.csv"):
            if name == "ICD":
                self.diagnoses.append(code)
            elif name == "OPCS":
                self.procedures.append(code)
            else:
                self.small.setdefault(name, []).append(code)
        self.rule_sets = {}
        for name, kind, item, first, last, threshold, listed in read_rows(folder + "/RuleDefs.csv"):
            self.rule_sets.setdefault(name, []).append((kind, item, first, last, threshold, listed))
        # Per mode, the keys in file order, each with its groups: (gate, [entry rule sets]).
        self.keys = {"APC": [], "NAC": []}
        groups = {}
        for row in read_rows(folder + "/TriggerAndRulesToHrg.csv")[1:]:
            mode, key, entry, gate = row[0], row[2], row[3], row[6]
            if (mode, key) not in groups:
                groups[(mode, key)] = []
                self.keys[mode].append(groups[(mode, key)])
            key_groups = groups[(mode, key)]
            if not key_groups or key_groups[-1][0] != gate:
                key_groups.append((gate, []))
            key_groups[-1][1].append(entry)


class Episode:
    """The codes meant for the episode's targets, kept apart until the episode is written."""

    def __init__(self):
        self.primary = None
        self.first_procedure = None
        self.diagnoses = []
        self.procedures = []


def satisfy(rng, reference, rules, episode):
    """Adds codes that make each rule hold; false, adding nothing, when one cannot be made to
    (a dominant procedure, a chain, a first position already taken by another code)."""
    primary, first_procedure = episode.primary, episode.first_procedure
    diagnoses, procedures = [], []
    for kind, item, _, last, threshold, listed in rules:
        if kind == "True":
            continue
        codes = reference.lists.get(listed)
        if not codes or kind in ("DGVPInList", "NestedDataItemInList"):
            return False
        listed_codes = reference.list_codes[listed]
        if kind == "SumListValues":
            need = int(threshold or 1)
            while need > 0:
                code, value = rng.choice(codes)
                diagnoses.append(code)
                need -= max(value, 1)
        elif last not in ("", "1"):
            (diagnoses if item == "Diagnosis" else procedures).append(rng.choice(codes)[0])
        elif item == "Diagnosis":
            if primary is None:
                primary = rng.choice(codes)[0]
            elif primary not in listed_codes:
                return False
        elif item == "Procedure":
            if first_procedure is None:
                first_procedure = rng.choice(codes)[0]
            elif first_procedure not in listed_codes:
                return False
        else:
            return False
    episode.primary, episode.first_procedure = primary, first_procedure
    episode.diagnoses += diagnoses
    episode.procedures += procedures
    return True


def plan_key(rng, reference, key_groups, episode):
    """Makes one gate and one entry of the key hold, trying a few; false when none could."""
    for _ in range(24):
        gate, entries = rng.choice(key_groups)
        trial = Episode()
        trial.primary, trial.first_procedure = episode.primary, episode.first_procedure
        if (satisfy(rng, reference, reference.rule_sets[gate], trial) and
                satisfy(rng, reference, reference.rule_sets[rng.choice(entries)], trial)):
            episode.primary, episode.first_procedure = trial.primary, trial.first_procedure
            episode.diagnoses += trial.diagnoses
            episode.procedures += trial.procedures
            return True
    return False


def target_count(rng, mode):
    """How many trigger keys an episode is meant for."""
    if mode == "NAC":
        return rng.choice((0, 1, 1, 2, 2, 3, 4))
    draw = rng.random()
    if draw < 0.06:
        return 0
    if draw < 0.86:
        return rng.randint(6, 11)
    if draw < 0.96:
        return rng.randint(12, 18)
    return rng.randint(17, 28)


def accented(rng, text):
    """text with one of its letters or digits replaced by a non-ASCII letter."""
    at = rng.randrange(len(text))
    return text[:at] + rng.choice(ACCENTED) + text[at + 1:]


FILLER_DIAGNOSES = 4
FILLER_PROCEDURES = 2


def make_episode(rng, reference, mode, number, escaped):
    planned = Episode()
    for key_groups in rng.sample(reference.keys[mode], target_count(rng, mode)):
        plan_key(rng, reference, key_groups, planned)
    # Codes for no target, as many of an episode's are, where there is room after the targets'.
    diagnoses = planned.diagnoses[:19]
    diagnoses += [rng.choice(reference.diagnoses)
                  for _ in range(min(rng.randint(0, FILLER_DIAGNOSES), 19 - len(diagnoses)))]
    procedures = planned.procedures[:23]
    procedures += [rng.choice(reference.procedures)
                   for _ in range(min(rng.randint(0, FILLER_PROCEDURES), 23 - len(procedures)))]
    rng.shuffle(diagnoses)
    rng.shuffle(procedures)
    diagnoses = [planned.primary or rng.choice(reference.diagnoses)] + diagnoses
    if planned.first_procedure is not None:
        procedures = [planned.first_procedure] + procedures
    small = reference.small
    item = {"Id": "%02d" % number, "PROCODET": rng.choice(("RX1", "RW6", "R0A", "RTH")),
            "Age": str(rng.randint(0, 99)), "SEX": rng.choice(small["SEX"]),
            "MAINSPEF": rng.choice(small["MAINSPEF"]), "TRETSPEF": rng.choice(small["TRETSPEF"])}
    if mode == "APC":
        item.update({"CLASSPAT": rng.choice(small["CLASSPAT"]),
                     "ADMIMETH": rng.choice(small["ADMIMETH"])})
    else:
        item.update({"ATTENDED": rng.choice(("5", "6", "5", "6", "2")),
                     "REFSOURC": rng.choice(small["REFSOURC"])})
    if escaped:
        item["Id"] = accented(rng, item["Id"]) if rng.random() < 0.5 else item["Id"]
        item["PROCODET"] = accented(rng, item["PROCODET"])
        # Now and then a mistyped code, which validation reports.
        if rng.random() < 0.04:
            at = rng.randrange(len(diagnoses))
            diagnoses[at] = accented(rng, diagnoses[at])
    item["Diagnosis"] = diagnoses
    item["Procedure"] = procedures
    return item


def unreadable(rng, line):
    """A line that is not a request: cut short, broken by a bad escape, or not JSON at all."""
    draw = rng.random()
    if draw < 0.6:
        return line[:rng.randrange(20, len(line) - 1)]
    if draw < 0.9:
        at = line.index('"Episodes"')
        return line[:at] + '"Not\\u00G1":1,' + line[at:]
    return "%s\t%s" % (rng.choice(("APC", "NAC")), rng.randint(1, 99999))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("national_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=20210401)
    parser.add_argument("--spells", type=int, default=1500)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out_dir, exist_ok=True)
    write_reference(rng, args.national_dir, args.out_dir)
    reference = Reference(args.out_dir)
    with open(os.path.join(args.out_dir, "spells.jsonl"), "w", newline="\n") as f:
        for s in range(args.spells):
            for mode in ("APC", "NAC"):
                escaped = rng.random() < 0.42
                if mode == "APC":
                    count = rng.randint(6, 12) if rng.random() < 0.04 else rng.randint(2, 5)
                else:
                    count = 1
                spell_id = "%s%05d" % (mode, s)
                if escaped and rng.random() < 0.6:
                    spell_id = accented(rng, spell_id)
                spell = {"Id": spell_id,
                         "Episodes": [make_episode(rng, reference, mode, e + 1, escaped)
                                      for e in range(count)]}
                line = json.dumps({"Group": mode, "Spell": spell}, separators=(",", ":"))
                if rng.random() < 0.03:
                    line = unreadable(rng, line)
                f.write(line + "\n")


if __name__ == "__main__":
    main()

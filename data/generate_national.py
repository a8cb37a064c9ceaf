#!/usr/bin/env python3
"""Generate a national-shaped reference set and requests for the benchmarks.

Invented like the sample (see README.md), but shaped where the sample is not: about 500 lists
holding about 40,000 entries over about 16,000 diagnosis and procedure codes, a code in at
most 10 lists; gates whose first rule is a list-valued DataItemInList, DGVPInList or
AllDataItemInList, and few True gates, so that most gates fail for most episodes. The small
validation lists (ADMIMETH, Age, SEX, ...) are taken from the sample set beside this script.
The output is a pure function of the seed.

Usage: generate_national.py OUT_DIR [--seed N] [--spells N]
Writes the six plain reference files and spells.jsonl (APC and NAC requests) to OUT_DIR.
"""

import argparse
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def codes(rng, letters, count, width):
    seen = set()
    out = []
    while len(out) < count:
        code = rng.choice(letters) + "".join(rng.choice("0123456789") for _ in range(width))
        if code not in seen:
            seen.add(code)
            out.append(code)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=20200401)
    parser.add_argument("--spells", type=int, default=1500)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out_dir, exist_ok=True)
    out = lambda name: open(os.path.join(args.out_dir, name), "w", newline="\n")

    diagnoses = codes(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 9000, 3)
    procedures = codes(rng, "ABCDEFGHJKLMNOPQRSTUVWX", 6800, 3)
    approach = ["Y%03d" % i for i in range(100)]
    site = ["Z%03d" % i for i in range(100)]
    supplementary = approach + site

    # Validation: every code here, the small lists as in the sample.
    small = {}
    with open(os.path.join(HERE, "sample", "ValidationLists.csv")) as sample:
        for line in sample:
            name, code = line.rstrip("\n").split(",", 1)
            if name not in ("ICD", "OPCS"):
                small.setdefault(name, []).append(code)
    with out("ValidationLists.csv") as f:
        for code in diagnoses:
            f.write("ICD,%s\n" % code)
        for code in procedures + supplementary:
            f.write("OPCS,%s\n" % code)
        for name in sorted(small):
            for code in small[name]:
                f.write("%s,%s\n" % (name, code))

    # Lists: each code in at most 10, about 80 codes a list.
    # Activity is concentrated on common codes, and so are the lists.
    common = {True: diagnoses[:400], False: procedures[:300]}
    uses = {}
    lists = {}
    for i in range(500):
        pool = diagnoses if i % 2 == 0 else procedures
        chosen = []
        while len(chosen) < 80:
            code = rng.choice(common[i % 2 == 0]) if rng.random() < 0.4 else rng.choice(pool)
            if uses.get(code, 0) < 10 and code not in chosen:
                chosen.append(code)
                uses[code] = uses.get(code, 0) + 1
        lists["%s%03d" % ("LD" if i % 2 == 0 else "LP", i)] = chosen
    service_lines = ["SL%03d" % i for i in range(300)]
    with out("Lists.csv") as f:
        for name, chosen in lists.items():
            for code in chosen:
                f.write("%s,%s,%d\n" % (name, code, 1 if rng.random() < 0.8 else rng.randint(2, 4)))
        for name, chosen in (("Approach", approach), ("Site", site)):
            for code in chosen:
                f.write("%s,%s,%d\n" % (name, code, rng.randint(1, 3)))
        for code in procedures:
            f.write("ProcHier,%s,%d\n" % (code, rng.randint(0, 999)))
        for name in ("PS_dom", "PS_dom_sp"):
            for line in service_lines:
                f.write("%s,%s,%d\n" % (name, line, rng.randint(0, 500)))

    diagnosis_lists = [n for n in lists if n.startswith("LD")]
    procedure_lists = [n for n in lists if n.startswith("LP")]
    rules = []
    gates = []
    entries_of = []
    count = [0]

    def rule_set(rows):
        count[0] += 1
        name = "R%05d" % count[0]
        for row in rows:
            rules.append((name,) + row)
        return name

    def list_rule():
        kind = rng.random()
        if kind < 0.45:
            return ("DataItemInList", "Diagnosis", "", "", "", rng.choice(diagnosis_lists))
        if kind < 0.75:
            return ("DataItemInList", "Procedure", "", "", "", rng.choice(procedure_lists))
        if kind < 0.9:
            return ("DGVPInList", "Procedure", "", "", "", rng.choice(procedure_lists))
        return ("AllDataItemInList", "Procedure", "", "", "", rng.choice(procedure_lists))

    def extra_rule():
        kind = rng.random()
        if kind < 0.4:
            return ("DataItemInList", "Diagnosis", "1", "1", "", rng.choice(diagnosis_lists))
        if kind < 0.6:
            return ("SumListValues", "Diagnosis", "", "", str(rng.randint(1, 3)),
                    rng.choice(diagnosis_lists))
        if kind < 0.8:
            return ("NestedDataItemInList", "Procedure", "", "", str(rng.randint(1, 2)),
                    rng.choice(procedure_lists))
        return ("DataItemInList", "Procedure", "", "", "", rng.choice(procedure_lists))

    true_gate = rule_set([("True", "", "", "", "", "Default")])
    triggers = []
    for mode, keys in (("APC", 150), ("NAC", 60)):
        for k in range(keys):
            key = "%s%03d" % (mode[0], k)
            for _ in range(rng.randint(1, 4)):
                gate = true_gate if rng.random() < 0.03 else rule_set(
                    [list_rule()] + [extra_rule() for _ in range(rng.randint(0, 1))])
                for _ in range(rng.randint(1, 12)):
                    entry = rule_set([list_rule()] + [extra_rule() for _ in range(rng.randint(0, 2))])
                    triggers.append((mode, "Default", key, entry, rng.choice(service_lines), gate))
    with out("RuleDefs.csv") as f:
        for row in rules:
            f.write(",".join(row) + "\n")
    with out("TriggerAndRulesToHrg.csv") as f:
        f.write("Mode,TriggerType,TriggerKey,RuleSet,ServiceLine,Description,GateRuleSet,Notes\n")
        for mode, kind, key, entry, line, gate in triggers:
            f.write("%s,%s,%s,%s,%s,,%s,\n" % (mode, kind, key, entry, line, gate))
    with out("ServiceLineToNPoC.csv") as f:
        for line in service_lines:
            f.write("%s,NP%02d\n" % (line, rng.randint(0, 40)))
    with out("ServiceLineToOutputCode.csv") as f:
        for line in service_lines:
            f.write("%s,OC%s\n" % (line, line[2:]))
            f.write("NCB%s,NC%s\n" % (line, line[2:]))

    listed_diagnoses = [c for c in diagnoses if c in uses]
    listed_procedures = [c for c in procedures if c in uses]

    def pick(listed, every):
        draw = rng.random()
        if draw < 0.7:
            return rng.choice(common[every is diagnoses])
        return rng.choice(listed) if draw < 0.85 else rng.choice(every)

    def episode(i, mode):
        item = {"Id": str(i), "PROCODET": "RX1", "Age": str(rng.randint(0, 99)),
                "SEX": rng.choice(small["SEX"]), "MAINSPEF": rng.choice(small["MAINSPEF"]),
                "TRETSPEF": rng.choice(small["TRETSPEF"]),
                "Diagnosis": [pick(listed_diagnoses, diagnoses) for _ in range(rng.randint(1, 12))]}
        operations = []
        for _ in range(rng.randint(0, 8)):
            operations.append(pick(listed_procedures, procedures))
            if rng.random() < 0.3:
                operations.append(rng.choice(supplementary))
        item["Procedure"] = operations
        if mode == "APC":
            item.update({"CLASSPAT": rng.choice(small["CLASSPAT"]),
                         "ADMIMETH": rng.choice(small["ADMIMETH"])})
        else:
            item.update({"ATTENDED": rng.choice(small["ATTENDED"]),
                         "REFSOURC": rng.choice(small["REFSOURC"])})
        return item

    with out("spells.jsonl") as f:
        for s in range(args.spells):
            for mode in ("APC", "NAC"):
                count_episodes = rng.randint(1, 3) if mode == "APC" else 1
                spell = {"Id": "%s%05d" % (mode, s),
                         "Episodes": [episode(e + 1, mode) for e in range(count_episodes)]}
                f.write(json.dumps({"Group": mode, "Spell": spell}, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the same invented activity as JSON requests and as an episode extract, for the tests
of ktl. Usage: make_activity.py SPELLS SEED JSONL CSV [--bad]

With --bad, the outputs also carry records that are not requests (malformed or blank lines,
broken rows), so that the one-answer-per-record rule can be checked."""
import json
import random
import sys

spells, seed, jsonl_path, csv_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
bad = "--bad" in sys.argv[5:]
rng = random.Random(seed)
NO_VALUE = ["", "NA", "null", "-"]
header = (["PROCODET", "PROVSPNO", "EPIORDER", "STARTAGE", "SEX", "CLASSPAT", "ADMIMETH",
           "MAINSPEF", "TRETSPEF"] + ["DIAG_%02d" % i for i in range(1, 21)] +
          ["OPER_%02d" % i for i in range(1, 25)])


def code(kind):
    if rng.random() < 0.05:
        return rng.choice(["BAD", "I21", "k40.1"])
    if kind == "D":
        return rng.choice("ABCDEIJKMNRZ") + "%02d" % rng.randrange(100) + rng.choice("0123456789X")
    return rng.choice("ABCHKLMTWXYZ") + "%03d" % rng.randrange(1000)


def positions(kind, most):
    """A numbered list as an extract holds it: codes with the odd inner blank."""
    values = [code(kind) if rng.random() > 0.1 else "" for _ in range(rng.randrange(most + 1))]
    return values


with open(jsonl_path, "w") as jsonl, open(csv_path, "w") as csv:
    csv.write(",".join(header) + "\n")
    for s in range(1, spells + 1):
        spell_no = "%06d" % s
        episodes = []
        for e in range(1, rng.choice([1, 1, 1, 2, 3]) + 1):
            items = {"PROCODET": "RXX", "Age": str(rng.choice([rng.randrange(121), 7001 + rng.randrange(7)])),
                     "SEX": rng.choice("129"), "CLASSPAT": rng.choice("12"),
                     "ADMIMETH": rng.choice(["11", "21", "2A"]), "MAINSPEF": rng.choice(["100", "300"]),
                     "TRETSPEF": rng.choice(["100", "300", "NA"])}
            diagnoses, procedures = positions("D", 6), positions("P", 4)
            row = (["RXX", spell_no, "%02d" % e, items["Age"], items["SEX"], items["CLASSPAT"],
                    items["ADMIMETH"], items["MAINSPEF"], items["TRETSPEF"]] +
                   [d if d else rng.choice(NO_VALUE) for d in diagnoses] + [""] * (20 - len(diagnoses)) +
                   [p if p else rng.choice(NO_VALUE) for p in procedures] + [""] * (24 - len(procedures)))
            csv.write(",".join(row) + "\n")
            # The request ktl should build: no-value items left out, lists without trailing blanks.
            episode = {"Id": "%02d" % e}
            episode.update({k: v for k, v in items.items() if v not in NO_VALUE})
            while diagnoses and diagnoses[-1] == "":
                diagnoses.pop()
            while procedures and procedures[-1] == "":
                procedures.pop()
            if diagnoses:
                episode["Diagnosis"] = diagnoses
            if procedures:
                episode["Procedure"] = procedures
            episodes.append(episode)
        request = {"Group": "APC", "Spell": {"Id": spell_no, "Episodes": episodes}}
        jsonl.write(json.dumps(request, separators=(",", ":")) + "\n")
        if bad and s % 97 == 0:
            jsonl.write(rng.choice(['{"Group":"APC","Spell":', "", "not json", '{"Spell":{}}']) + "\n")
            csv.write("RXX,%s,99,broken\n" % spell_no)

#!/usr/bin/env python3
"""ktl impact's CSV files join with ktl group's: on Record, and on PROCODET and PROVSPNO, with
the same provenance in both (Line, Mode, SpellId, EpisodeId), for an extract and for JSON lines.
Uses the small hand-made reference set and a copy in which one rule was edited.

Usage: impact_join_test.py KTL KTL_REF PLAIN_REFERENCE_DIR KEY_FILE WORKDIR
"""
import pathlib
import shutil
import subprocess
import sys

import pandas as pd

ktl, ktl_ref, plain, key, work = sys.argv[1:6]
work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def run(*args):
    return subprocess.run([str(a) for a in args], cwd=work, capture_output=True, text=True)


def read(name):
    return pd.read_csv(work / name, dtype=str, keep_default_na=False)


shutil.copytree(plain, work / "new-plain")
rules = work / "new-plain" / "RuleDefs.csv"
rules.write_text(rules.read_text().replace("R5,SumListValues,Diagnosis,1,10,6,Weights",
                                           "R5,SumListValues,Diagnosis,1,10,7,Weights"))
run(ktl_ref, "--key-file", key, "pack", plain, "old")
run(ktl_ref, "--key-file", key, "pack", "new-plain", "new")

# Spells of one and two episodes, a provider with two spells and a spell number in two providers.
(work / "in.csv").write_text(
    "PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,DIAG_02,"
    "OPER_01\n"
    "P1,A1,1,25,1,1,21,300,300,D1,,\n"
    "P1,B2,1,25,1,1,11,300,300,D5,D5,\n"
    "P1,B2,2,25,1,1,11,300,300,D5,D6,\n"
    "P2,B2,1,25,1,1,11,300,300,D5,D5,\n"
    "P2,C3,1,25,1,1,11,300,300,D5,D6,\n")
base = '"PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300"'
(work / "in.jsonl").write_text("".join(
    f'{{"Group":"APC","Spell":{{"Id":"{sid}","Episodes":[{{"Id":"E1",{base},"Diagnosis":[{dx}]}}]}}}}\n'
    for sid, dx in [("s1", '"D5","D5"'), ("s2", '"D5","D6"'), ("s3", '"D1"')]))

for source in ["in.csv", "in.jsonl"]:
    stem = source.replace(".", "-")
    extra = []
    grouped = run(ktl, "group", "--ref", "old", "--key-file", key, "--quiet", "--output-format",
                  "csv", *extra, source, "-o", stem + ".csv")
    check(grouped.returncode == 0, f"{source}: group: {grouped.stderr}")
    impact = run(ktl, "impact", "--ref", "old", "--ref", "new", "--key-file", key, "--quiet",
                 *extra, source, "-o", stem)
    check(impact.returncode == 0, f"{source}: impact: {impact.stderr}")
    if failures:
        break
    group_spells = read(stem + ".csv.spells.csv")
    group_episodes = read(stem + ".csv.episodes.csv")
    spells = read(stem + ".spells.csv")
    episodes = read(stem + ".episodes.csv")
    lines = read(stem + ".service_lines.csv")
    provenance = ["Line", "Mode", "PROCODET", "PROVSPNO", "SpellId"]

    joined = spells.merge(group_spells, on="Record", suffixes=("", "_group"), validate="1:1")
    check(len(joined) == len(group_spells) == len(spells),
          f"{source}: the spells do not join one to one on Record")
    for column in provenance:
        check((joined[column] == joined[column + "_group"]).all(),
              f"{source}: {column} differs between the two spells files")
    check((joined["OldDominantServiceLine"] == joined["DominantServiceLine"]).all(),
          f"{source}: impact's old dominant service line is not group's")

    by_key = spells.merge(group_spells, on=["PROCODET", "PROVSPNO"], suffixes=("", "_group"),
                          validate="1:1")
    check(len(by_key) == len(spells) and (by_key["Record"] == by_key["Record_group"]).all(),
          f"{source}: the spells do not join on PROCODET, PROVSPNO")

    check(len(episodes) > 0, f"{source}: no episode changed")
    joined = episodes.merge(group_episodes, on=["Record", "EpisodeId"], suffixes=("", "_group"),
                            validate="1:1")
    check(len(joined) == len(episodes), f"{source}: episodes do not join on Record, EpisodeId")
    for column in provenance:
        check((joined[column] == joined[column + "_group"]).all(),
              f"{source}: episodes' {column} differs from group's")
    joined = lines.merge(group_episodes, on=["PROCODET", "PROVSPNO", "EpisodeId"],
                         suffixes=("", "_group"), validate="m:1")
    check(len(joined) == len(lines), f"{source}: service_lines.csv does not join with group's")
    lost = joined[joined["Change"] == "lost"]
    check(all(row.ServiceLine in row.ServiceLine_group.split(";") for row in lost.itertuples()),
          f"{source}: a lost service line is not among group's")

if failures:
    print(f"{len(failures)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("impact joins with group: all checks passed")

"""ktl's own cost per spell in instructions, which the machine's load does not change.

Runs `ktl group` (one thread) on the stand-in plug-in answering from memory (KTL_FAKE_MEMO=1)
under callgrind, over one copy of each input and over eleven, and prints per input the
instructions each spell beyond the first copy added: start-up, the reference folder's check,
the preparation and the stand-in's first answers drop out, what is left is the steady cost
of a spell, the stand-in's memory look-up among it. With --by-function it also prints the
functions that cost most per spell, inclusive (callgrind_annotate's view, per spell).
Needs valgrind (scripts/setup.sh --all installs it).

Usage: ktl_own_instructions.py [--by-function] KTL STAND_IN REF KEY JSONL CSV OUTDIR
"""
import os
import re
import subprocess
import sys

COPIES = 11


def instructions(command, env, out):
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit("callgrind wrote no summary: " + " ".join(command))


def inclusive(path):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--auto=no",
                           "--threshold=99", path], capture_output=True, text=True).stdout
    costs = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(.*)", line)
        if m and "PROGRAM TOTALS" not in line:
            name = re.sub(r"\s*\[/.*?\]$", "", m.group(2))
            costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def main():
    args = sys.argv[1:]
    by_function = bool(args) and args[0] == "--by-function"
    if by_function:
        args = args[1:]
    ktl, stand_in, ref, key, jsonl, csv, out = args
    env = dict(os.environ, KTL_FAKE_MEMO="1")
    for name, path in (("jsonl", jsonl), ("csv", csv)):
        with open(path, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        header, body = (lines[:1], lines[1:]) if name == "csv" else ([], lines)
        runs = []
        for copies in (1, COPIES):
            made = os.path.join(out, "own-instructions-%d-%s" % (copies, os.path.basename(path)))
            with open(made, "wb") as f:
                f.writelines(header + body * copies)
            target = os.path.join(out, "own-instructions-" + name)
            command = [ktl, "group", "--plugin", stand_in, "--ref", ref, "--key-file", key,
                       "--threads", "1", "--quiet", made, "-o", target]
            profile = made + ".callgrind"
            runs.append((instructions(command, env, profile), profile))
        if name == "csv":
            with open(os.path.join(out, "own-instructions-csv.spells.csv"), "rb") as f:
                spells = (sum(1 for _ in f) - 1) * (COPIES - 1) // COPIES
        else:
            spells = len(body) * (COPIES - 1)
        print("%s\t%d\t%.0f" % (name, spells, (runs[1][0] - runs[0][0]) / spells))
        if by_function:
            small, large = inclusive(runs[0][1]), inclusive(runs[1][1])
            rows = sorted(((large.get(k, 0) - small.get(k, 0)) / spells, k) for k in large)
            for cost, function in reversed(rows[-25:]):
                print("  %8.0f  %s" % (cost, function[:140]))


if __name__ == "__main__":
    main()

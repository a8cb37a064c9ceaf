#!/usr/bin/env python3
"""ktl group --sort on a large extract beside ktl group on the same extract already sorted: the
sample's rows repeated with a distinct spell key per copy up to ROWS rows, then the spells
interleaved (each spell's rows kept in their order) so that nearly every key comes back.
Prints one line per run: what, rows, wall seconds, peak memory in KiB (from the summary), and
the --sort-memory setting in MiB. The extracts are removed afterwards.
Usage: ktl_sort_bench.py KTL REFDIR KEY_FILE SAMPLE_CSV ROWS WORKDIR SORT_MEMORY_MIB"""
import json
import os
import random
import subprocess
import sys
import time

ktl, ref, key, sample, rows, work, memory = sys.argv[1:8]
rows, memory = int(rows), int(memory)
os.makedirs(work, exist_ok=True)

with open(sample, "rb") as f:
    lines = f.read().splitlines(keepends=True)
header, body = lines[0], lines[1:]
spells = []
for line in body:
    key_of = line.split(b",", 2)[:2]
    if spells and spells[-1][0] == key_of:
        spells[-1][1].append(line)
    else:
        spells.append((key_of, [line]))

sorted_path = os.path.join(work, "sorted.csv")
shuffled_path = os.path.join(work, "shuffled.csv")
buckets = 64
rng = random.Random(20190401)
bucket_files = [open(os.path.join(work, "bucket-%02d" % i), "wb") for i in range(buckets)]
written = 0
with open(sorted_path, "wb") as out:
    out.write(header)
    copy = 0
    while written < rows:
        suffix = b"%05d" % copy
        for _, spell_rows in spells:
            # Each copy's spell number gets the copy's digits: a key of its own.
            copied = [b",".join([r.split(b",", 2)[0], r.split(b",", 2)[1] + suffix,
                                 r.split(b",", 2)[2]]) for r in spell_rows]
            out.write(b"".join(copied))
            for place, row in zip(sorted(rng.randrange(buckets) for _ in copied), copied):
                bucket_files[place].write(row)
            written += len(copied)
            if written >= rows:
                break
        copy += 1
with open(shuffled_path, "wb") as out:
    out.write(header)
    for i, f in enumerate(bucket_files):
        f.close()
        name = os.path.join(work, "bucket-%02d" % i)
        with open(name, "rb") as part:
            while chunk := part.read(1 << 20):
                out.write(chunk)
        os.remove(name)


def run(what, path, *options):
    summary = os.path.join(work, what + ".json")
    started = time.monotonic()
    subprocess.run([ktl, "group", "--ref", ref, "--key-file", key, "--quiet", path,
                    "-o", os.path.join(work, what), "--summary", summary, *options], check=False)
    seconds = time.monotonic() - started
    with open(summary) as f:
        peak = json.load(f)["PeakMemoryKiB"]
    print("%s\t%d\t%.3f\t%d\t%d" % (what, written, seconds, peak, memory))
    for part in ["episodes", "spells", "errors"]:
        os.remove(os.path.join(work, "%s.%s.csv" % (what, part)))


run("sorted", sorted_path)
run("sort", shuffled_path, "--sort", "--sort-memory", str(memory), "--temp-dir", work)
os.remove(sorted_path)
os.remove(shuffled_path)

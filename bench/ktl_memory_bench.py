#!/usr/bin/env python3
"""ktl group's peak memory against the size of its input: JSON lines and an extract, each at a
small and a large multiple of one copy, on 1 and on 8 threads. The JSON lines are the given file
repeated; the extract is the given one repeated with a spell number of its own per copy, so that
every copy's spells stay apart. Prints one line per run: kind, multiple, threads, spells, peak
memory in KiB (from the summary). The inputs are removed afterwards.
Usage: ktl_memory_bench.py KTL REFDIR KEY_FILE SPELLS_JSONL REFDIR_JSONL EXTRACT_CSV
                           EXTRACT_COPIES WORKDIR SMALL LARGE"""
import json
import os
import subprocess
import sys

(ktl, ref, key, jsonl, jsonl_ref, extract, extract_copies, work, small,
 large) = sys.argv[1:11]
extract_copies, small, large = int(extract_copies), int(small), int(large)
os.makedirs(work, exist_ok=True)


def write_jsonl(path, times):
    with open(jsonl, "rb") as f:
        body = f.read()
    with open(path, "wb") as out:
        for _ in range(times):
            out.write(body)


def write_extract(path, times):
    with open(extract, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    with open(path, "wb") as out:
        out.write(lines[0])
        for copy in range(times * extract_copies):
            suffix = b"%05d" % copy
            for line in lines[1:]:
                first, second, rest = line.split(b",", 2)
                out.write(b",".join([first, second + suffix, rest]))


def peak_of(what, path, set_ref, threads):
    summary = os.path.join(work, what + ".json")
    output = os.path.join(work, what + ".out")
    subprocess.run([ktl, "group", "--ref", set_ref, "--key-file", key, "--quiet", path,
                    "-o", output, "--summary", summary, "--threads", str(threads)], check=False)
    with open(summary) as f:
        figures = json.load(f)
    for name in os.listdir(work):
        if name.startswith(what + ".out"):
            os.remove(os.path.join(work, name))
    os.remove(summary)
    return figures["Spells"], figures["PeakMemoryKiB"]


for kind, write, set_ref in (("jsonl", write_jsonl, jsonl_ref), ("extract", write_extract, ref)):
    for times in (small, large):
        path = os.path.join(work, "input-%s-%d" % (kind, times))
        write(path, times)
        for threads in (1, 8):
            spells, peak = peak_of("%s-%d-%d" % (kind, times, threads), path, set_ref, threads)
            print("%s\t%d\t%d\t%s\t%d" % (kind, times, threads, spells, peak))
        os.remove(path)

"""ktl's own cost per spell: `ktl group` on the stand-in plug-in with one thread, timed whole.

The stand-in (tools/batch/testing/fake_plugin.cc) answers requests it has met before from memory
(KTL_FAKE_MEMO=1), so over many copies of one input its own work is a hash and a copy per spell
(ktl_steps_bench's BM_StandInCall says how much): what remains is ktl's reading, checking,
building, formatting, counting, writing and hand-offs. Prints one line per input, tab-separated:
input, spells, best wall seconds, CPU seconds of that run, and the same two for a run over the
first ten spells alone (start-up, the reference folder's check and the preparation).

Usage: ktl_own_cost.py KTL STAND_IN REF KEY JSONL CSV OUTDIR REPEATS
"""
import os
import resource
import subprocess
import sys
import time


def run(command, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    status = subprocess.run(command, env=env).returncode
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status >= 2:
        sys.exit("ktl group failed with exit status %d: %s" % (status, " ".join(command)))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def best(command, env, repeats):
    runs = [run(command, env) for _ in range(repeats)]
    return min(runs)


def main():
    ktl, stand_in, ref, key, jsonl, csv, out, repeats = sys.argv[1:9]
    repeats = int(repeats)
    env = dict(os.environ, KTL_FAKE_MEMO="1")
    for name, path, suffix in (("jsonl", jsonl, ".jsonl"), ("csv", csv, "")):
        with open(path, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        # An extract's spells are its distinct keys; a JSON-lines input has one per line.
        small = os.path.join(out, "own-cost-small-" + os.path.basename(path))
        with open(small, "wb") as f:
            f.writelines(lines[:11] if name == "csv" else lines[:10])
        group = [ktl, "group", "--plugin", stand_in, "--ref", ref, "--key-file", key,
                 "--threads", "1", "--quiet"]
        # The extract is the sample many times over, so its keys come back by design.
        if name == "csv":
            group.append("--allow-unsorted")
        target = os.path.join(out, "own-cost-" + name + suffix)
        wall, cpu = best(group + [path, "-o", target], env, repeats)
        if name == "csv":
            with open(target + ".spells.csv", "rb") as f:
                spells = sum(1 for _ in f) - 1
        else:
            spells = len(lines)
        small_wall, small_cpu = best(group + [small, "-o", target], env, repeats)
        print("\t".join([name, str(spells), "%.6f" % wall, "%.6f" % cpu, "%.6f" % small_wall,
                         "%.6f" % small_cpu]))


if __name__ == "__main__":
    main()

"""Times the Python package over an episode extract: Plugin.group_episodes on 1 and N threads
(the frame read beforehand), and ktl1920.dask on local clusters of 1, 2 and 4 worker processes
(reading the extract included), gathering the tables or, as the command does, the CSV texts,
on a larger extract so that a run is long beside the cluster's
own set-up. Prints one line per figure: label, count, spells, best nanoseconds.
Usage: python_bench.py EXTRACT DASK_EXTRACT REFDIR KEYFILE THREADS REPEATS"""

import os
import sys
import time

import dask
import pandas as pd
from distributed import Client, LocalCluster

import ktl1920
import ktl1920.dask as kd


def best_of(repeats, run):
    best = None
    for _ in range(repeats):
        start = time.perf_counter_ns()
        spells = run()
        took = time.perf_counter_ns() - start
        best = took if best is None or took < best else best
    return spells, best


def main(extract, dask_extract, reference, key_file, threads, repeats):
    plugin = ktl1920.Plugin()
    plugin.prepare(reference, key_file=key_file)
    frame = pd.read_csv(extract, dtype=str, keep_default_na=False)
    for n in sorted({1, threads}):
        spells, ns = best_of(repeats, lambda: len(plugin.group_episodes(frame, threads=n).spells))
        print("group_episodes\t%d\t%d\t%d" % (n, spells, ns), flush=True)
    files = kd.ReferenceFiles.from_folder(reference)
    partitions = 16
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None) as cluster, \
                Client(cluster):
            def extract_frame():
                return kd.partition_by_spell(dask.dataframe.read_csv(
                    dask_extract, dtype=str, keep_default_na=False,
                    blocksize=os.path.getsize(dask_extract) // partitions + 1))

            def tables():
                result = kd.group_episodes(extract_frame(), files, key_file=key_file)
                return len(dask.compute(*result)[1])

            def texts():
                # What python3 -m ktl1920 group gathers: each partition's three CSV texts.
                results, _ = kd.grouped_partitions(extract_frame(), files, key_file=key_file,
                                                   text=True)
                return sum(s["Spells"] for _, s in dask.compute(*results))

            tables()  # every worker loads and prepares the plug-in once, before timing
            spells, ns = best_of(repeats, tables)
            print("dask\t%d\t%d\t%d" % (workers, spells, ns), flush=True)
            spells, ns = best_of(repeats, texts)
            print("dask-text\t%d\t%d\t%d" % (workers, spells, ns), flush=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))

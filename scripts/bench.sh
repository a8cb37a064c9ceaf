#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench), runs them and times `ktl group` over 200,000
# spells of the activity-shaped set with 1, 2, 4, 8 and every thread, beside the plug-in alone
# on 1, 8 and every thread (one preparation, then every thread calling it at once), ktl's own
# cost per spell on the stand-in plug-in (one
# thread, JSON lines and an extract, beside the steps of one record), the Python package over
# the sample extract
# (group_episodes on 1 and every thread, Dask on 1, 2 and 4 workers), the R package over the same
# extract (ktl_group_episodes on 1 and every thread, when R is installed), and how free the machine's
# cores are (one step of arithmetic and of reading a shared table, on 1 and 8 threads at once),
# the PostgreSQL extension over a table of 100,000 spells in one statement, serially and on
# 4 parallel workers, beside ktl group on the same spells (bench/postgres_bench.sh), and ktl
# serve's JSON-lines route and one-spell requests (bench/serve_bench.py), then prints one table:
# each figure in absolute terms and as a ratio to its anchor. No figure is checked against a
# limit.
# The plug-in is also driven as a host drives it on the sample, on the generated
# national-shaped set and on the activity-shaped one (many service lines, escaped texts),
# beside the same plug-in built from a baseline revision (KTL_BENCH_BASELINE, by default where
# this branch left main; none with --smoke unless it is set), in one run.
# Usage: scripts/bench.sh [--smoke]   (--smoke: the shortest runs, to prove that all of it works)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
smoke=0
[ "${1:-}" = "--smoke" ] && smoke=1

# Quiet unless it fails.
quietly() { "$@" > build/bench-build.log 2>&1 || { cat build/bench-build.log; return 1; }; }
mkdir -p build
quietly cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKTL_BUILD_BENCHMARKS=ON \
  -DKTL_BUILD_TESTS=OFF -DKTL_WERROR=ON
quietly cmake --build build/bench -j "$jobs"

out=build/bench/results
mkdir -p "$out"

# The baseline plug-in, built from its revision's own files.
baseline=${KTL_BENCH_BASELINE:-}
if [ -z "$baseline" ] && [ "$smoke" = 0 ]; then
  baseline=$(git merge-base HEAD main 2> /dev/null || true)
fi
baseline_library=""
if [ -n "$baseline" ]; then
  # The archive's files carry their commit times, so a build of another revision in the same
  # folder would keep objects that look newer than the sources: each revision builds afresh.
  revision=$(git rev-parse "$baseline")
  if [ "$(cat build/bench-baseline/revision 2> /dev/null)" != "$revision" ]; then
    rm -rf build/bench-baseline
  fi
  rm -rf build/bench-baseline/src
  mkdir -p build/bench-baseline/src
  echo "$revision" > build/bench-baseline/revision
  git archive "$baseline" | tar -x -C build/bench-baseline/src
  quietly cmake -S build/bench-baseline/src -B build/bench-baseline/build \
    -DCMAKE_BUILD_TYPE=Release -DKTL_BUILD_TESTS=OFF -DKTL_BUILD_TOOLS=OFF
  quietly cmake --build build/bench-baseline/build -j "$jobs" --target ktl1920
  baseline_library=$(find build/bench-baseline/build -name libktl1920.so | head -n 1)
fi
if [ "$smoke" = 1 ]; then
  min_time=0.01
  repeats=1
  copies=1
  group_spells=3000
else
  min_time=0.5
  repeats=3
  copies=20
  group_spells=200000
fi
build/bench/bench/ktl_bench --benchmark_min_time="$min_time" --benchmark_repetitions="$repeats" \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json > /dev/null

# The batch host over the activity-shaped set's spells, repeated to $group_spells; the best of
# a few runs.
ktl=build/bench/tools/ktl/ktl
threads_all=$(nproc)
activity_ref=build/bench/bench/activity/

# best_group INPUT OUTPUT THREADS [REF]: the best time of `ktl group` over $repeats runs, in ns,
# with the sample set unless REF is given.
best_group() {
  local best="" start took rc
  for _ in $(seq "$repeats"); do
    start=$(date +%s%N)
    # Exit status 1 means some spells were not grouped: a result, not a failure.
    rc=0
    "$ktl" group --ref "${4:-build/bench/bench/sample/}" --key-file data/sample/sample.key "$1" \
      -o "$2" --threads "$3" --quiet || rc=$?
    if [ "$rc" -ge 2 ]; then
      echo "ktl group failed with exit status $rc" >&2
      exit "$rc"
    fi
    took=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

: > "$out/group.tsv"
if [ -x "$ktl" ]; then
  input="$out/spells.jsonl"
  activity_spells=build/bench/bench/activity-plain/spells.jsonl
  : > "$input"
  while [ "$(wc -l < "$input")" -lt "$group_spells" ]; do cat "$activity_spells" >> "$input"; done
  head -n "$group_spells" "$input" > "$input.part" && mv "$input.part" "$input"
  spells=$(wc -l < "$input")
  for threads in $(printf '%s\n' 1 2 4 8 "$threads_all" | sort -nu); do
    best=$(best_group "$input" "$out/group.jsonl" "$threads" "$activity_ref")
    printf '%s\t%s\t%s\n' "$threads" "$spells" "$best" >> "$out/group.tsv"
  done
fi

# ktl's own cost: ktl group on the stand-in plug-in, which answers repeated requests from
# memory, one thread, over many copies of the sample spells and of the sample extract; and the
# steps of one record in-process (ktl_steps_bench), the stand-in's own call among them.
stand_in=$(find build/bench/tools/batch -name 'libktl_fake_plugin.so' | head -n 1)
: > "$out/own-cost.tsv"
if [ -x "$ktl" ] && [ -n "$stand_in" ]; then
  own_jsonl="$out/own-spells.jsonl"
  own_csv="$out/own-episodes.csv"
  : > "$own_jsonl"
  head -n 1 data/sample/episodes.csv > "$own_csv"
  for _ in $(seq $((copies * 5))); do
    cat data/sample/spells.jsonl >> "$own_jsonl"
    tail -n +2 data/sample/episodes.csv >> "$own_csv"
  done
  python3 bench/ktl_own_cost.py "$ktl" "$stand_in" build/bench/bench/sample/ \
    data/sample/sample.key "$own_jsonl" "$own_csv" "$out" "$repeats" > "$out/own-cost.tsv"
fi
echo '{"benchmarks": []}' > "$out/steps.json"
if [ -x build/bench/bench/ktl_steps_bench ]; then
  build/bench/bench/ktl_steps_bench --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$out/steps.json" --benchmark_out_format=json > /dev/null
fi

# The plug-in by file name: each set with this build and with the baseline's.
plugin_bench=build/bench/bench/plugin_bench
: > "$out/plugin.tsv"
if [ -x "$plugin_bench" ]; then
  library=$(find build/bench/src/host -name libktl1920.so | head -n 1)
  for set in sample national activity; do
    ref=build/bench/bench/$set/
    spells=data/sample/spells.jsonl
    [ "$set" != sample ] && spells=build/bench/bench/$set-plain/spells.jsonl
    for build in now baseline; do
      lib=$library
      [ "$build" = baseline ] && lib=$baseline_library
      [ -n "$lib" ] || continue
      # The plug-in's own scaling, beside ktl group's: this build on the activity-shaped set.
      threads=()
      if [ "$set" = activity ] && [ "$build" = now ]; then
        threads=(--threads="$(printf '%s\n' 1 8 "$threads_all" | sort -nu | paste -sd,)")
      fi
      KTL_REFERENCE_KEY="" KTL_REFERENCE_KEY_FILE="$PWD/data/sample/sample.key" \
        "$plugin_bench" --library="$PWD/$lib" --ref="$PWD/$ref" --spells="$PWD/$spells" "${threads[@]}" \
        --benchmark_min_time="$min_time" --benchmark_repetitions="$repeats" \
        --benchmark_report_aggregates_only=true --benchmark_format=json \
        --benchmark_out="$out/plugin-$set-$build.json" --benchmark_out_format=json > /dev/null
      printf '%s\t%s\t%s\n' "$set" "$build" "$out/plugin-$set-$build.json" >> "$out/plugin.tsv"
    done
  done
fi

# The same activity as an episode extract: ktl group on it beside the Python package's
# group_episodes (one thread and all) and ktl1920.dask on 1, 2 and 4 local worker processes.
# Each copy's spell numbers (PROVSPNO, the second column) get digits of their own, so that no
# spell key comes back and the copies stay as many spells as ktl is given.
extract="$out/episodes.csv"
copies_of() {  # copies_of FILE N: the rows of the extract FILE N times over, each copy's keys its own
  awk -F, -v OFS=, -v n="$2" 'NR == 1 { next } { rows[NR] = $0 }
    END { for (c = 1; c <= n; c++) for (i = 2; i <= NR; i++) {
      $0 = rows[i]; $2 = $2 sprintf("%03d", c); print } }' "$1"
}
head -n 1 data/sample/episodes.csv > "$extract"
copies_of data/sample/episodes.csv "$copies" >> "$extract"
: > "$out/extract.tsv"
if [ -x "$ktl" ]; then
  for threads in 1 "$threads_all"; do
    best=$(best_group "$extract" "$out/extract" "$threads")
    spells=$(( $(wc -l < "$out/extract.spells.csv") - 1 ))
    printf 'ktl\t%s\t%s\t%s\n' "$threads" "$spells" "$best" >> "$out/extract.tsv"
  done
fi
if [ -d build/bench/python/ktl1920 ]; then
  large="$out/episodes-large.csv"
  head -n 1 "$extract" > "$large"
  copies_of "$extract" 5 >> "$large"
  PYTHONPATH=build/bench/python /usr/bin/python3 bench/python_bench.py "$extract" "$large" \
    build/bench/bench/sample/ data/sample/sample.key "$threads_all" "$repeats" \
    >> "$out/extract.tsv" 2> "$out/python-bench.log" || { cat "$out/python-bench.log"; exit 1; }
fi

# The R package over the same extract, when R and Rcpp are installed: its source tarball built
# and installed into the bench tree, then ktl_group_episodes on 1 and every thread.
if command -v Rscript > /dev/null && Rscript -e 'quit(status = !requireNamespace("Rcpp", quietly = TRUE))' 2> /dev/null; then
  rm -rf build/bench/r
  mkdir -p build/bench/r/lib
  quietly env MAKEFLAGS="-j$jobs" r/build_package.sh build/bench build/bench/r
  quietly env MAKEFLAGS="-j$jobs" R CMD INSTALL -l build/bench/r/lib build/bench/r/ktl1920_*.tar.gz
  KTL1920_LIBRARY=$(realpath build/bench/tools/ktl/libktl1920.so) R_LIBS=build/bench/r/lib \
    Rscript bench/r_bench.R "$extract" build/bench/bench/sample/ data/sample/sample.key \
    "$threads_all" "$repeats" >> "$out/extract.tsv" 2> "$out/r-bench.log" ||
    { cat "$out/r-bench.log"; exit 1; }
fi

# The PostgreSQL extension: a table of 100,000 spells grouped in one statement, serially and on
# 4 parallel workers, beside ktl group on the same spells with 1 and 4 threads.
: > "$out/postgres.tsv"
if [ -f build/bench/postgres/ktl1920.so ]; then
  pg_config=$(sed -n 's/^KTL_PG_CONFIG:FILEPATH=//p' build/bench/CMakeCache.txt)
  library=$(find build/bench/src/host -name libktl1920.so | head -n 1)
  bash bench/postgres_bench.sh build/bench "$pg_config" "$library" build/bench/bench/sample \
    data/sample/sample.key "$ktl" data/sample/episodes.csv "$repeats" \
    > "$out/postgres.tsv" 2> "$out/postgres-bench.log" || { cat "$out/postgres-bench.log"; exit 1; }
fi

# ktl serve over copies of the sample spells (each of which one-spell requests can send): the
# JSON-lines route with 8 threads in the set's worker, beside ktl group on 8 threads over the
# same file, and one-spell requests on 8 keep-alive connections.
: > "$out/serve.tsv"
if [ -x "$ktl" ] && "$ktl" serve --help > /dev/null 2>&1; then
  serve_input="$out/serve-spells.jsonl"
  : > "$serve_input"
  for _ in $(seq "$copies"); do cat data/sample/spells.jsonl >> "$serve_input"; done
  best=$(best_group "$serve_input" "$out/serve-group.jsonl" 8)
  printf 'group\t8\t%s\t%s\n' "$(wc -l < "$serve_input")" "$best" > "$out/serve.tsv"
  serve_seconds=5
  [ "$smoke" = 1 ] && serve_seconds=0.5
  python3 bench/serve_bench.py "$ktl" build/bench/bench/sample/ data/sample/sample.key \
    "$serve_input" 8 "$repeats" "$serve_seconds" >> "$out/serve.tsv"
fi

# ktl group --sort on an extract of 2 million rows whose spells are interleaved, beside the same
# extract sorted, with the memory the sort adds against the --sort-memory setting.
: > "$out/sort.tsv"
if [ -x "$ktl" ]; then
  sort_rows=$(( smoke ? 20000 : 2000000 ))
  python3 bench/ktl_sort_bench.py "$ktl" build/bench/bench/sample/ data/sample/sample.key \
    data/sample/episodes.csv "$sort_rows" "$out/sort" 256 > "$out/sort.tsv"
  rm -rf "$out/sort"
fi

# ktl group's peak memory against its input's size: the national-shaped JSON lines and the
# sample extract (ten copies make one), at 4 and 64 times one, on 1 and 8 threads.
: > "$out/memory.tsv"
if [ -x "$ktl" ] && [ -s build/bench/bench/national-plain/spells.jsonl ]; then
  small=4 large=64
  [ "$smoke" = 1 ] && small=1 large=2
  python3 bench/ktl_memory_bench.py "$ktl" build/bench/bench/sample/ data/sample/sample.key \
    build/bench/bench/national-plain/spells.jsonl build/bench/bench/national/ \
    data/sample/episodes.csv 10 "$out/memory" "$small" "$large" > "$out/memory.tsv"
  rm -rf "$out/memory"
fi

python3 - "$out/bench.json" "$out/group.tsv" "$out/plugin.tsv" "$out/extract.tsv" \
  "$out/own-cost.tsv" "$out/steps.json" "$out/postgres.tsv" "$out/serve.tsv" "$out/sort.tsv" <<'PY'
import json, sys

# With repetitions, the median of each; a single run is reported under the plain name.
bench = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":
        bench[b.get("run_name", b["name"])] = b
groups = [line.split("\t") for line in open(sys.argv[2]).read().splitlines()]

# Nanoseconds per call, or per item for the benchmarks that count items (one spell each).
def ns(name):
    b = bench.get(name)
    if b is None or b.get("error_occurred"):
        return None
    if "items_per_second" in b:
        return 1e9 / b["items_per_second"]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale

def show_time(t):
    if t is None:
        return "n/a"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if t >= scale:
            return "%.2f %s" % (t / scale, unit)
    return "%.0f ns" % t

def rate(name, per):
    b = bench.get(name)
    if b is None or b.get("error_occurred"):
        return "n/a"
    if "bytes_per_second" in b:
        return "%.1f MB/s" % (b["bytes_per_second"] / 1e6)
    if "items_per_second" in b:
        return "%.0f %s/s" % (b["items_per_second"], per)
    return ""

rows = []
def row(label, name, anchor_label, anchor, per=""):
    t = ns(name)
    a = ns(anchor) if anchor else None
    ratio = "%.2f" % (t / a) if t is not None and a else ("" if not anchor else "n/a")
    rows.append((label, show_time(t), rate(name, per), anchor_label, ratio))

row("Prepare of the sample set", "BM_LoadReferenceFolder", "", None)
row("Blowfish decrypt, 4096-byte chunk (ours)", "BM_BlowfishDecrypt", "OpenSSL", "BM_OpenSslBlowfishDecrypt")
row("Blowfish decrypt, 4096-byte chunk (OpenSSL)", "BM_OpenSslBlowfishDecrypt", "", None)
row("Blowfish key schedule (ours)", "BM_BlowfishSetKey", "OpenSSL", "BM_OpenSslBlowfishSetKey")
row("Blowfish key schedule (OpenSSL)", "BM_OpenSslBlowfishSetKey", "", None)
row("SHA-256 of a manifest, 64 KiB (ours)", "BM_Sha256", "OpenSSL", "BM_OpenSslSha256")
row("SHA-256 of a manifest, 64 KiB (OpenSSL)", "BM_OpenSslSha256", "", None)
row("Process, per APC spell", "BM_ProcessApcSpell", "floor", "BM_ParseAndWriteApcSpell", "spells")
row("Floor, per APC spell (parse + write)", "BM_ParseAndWriteApcSpell", "", None, "spells")
row("Process, per NAC spell", "BM_ProcessNacSpell", "floor", "BM_ParseAndWriteNacSpell", "spells")
row("Floor, per NAC spell (parse + write)", "BM_ParseAndWriteNacSpell", "", None, "spells")

# The plug-in by file name, per set: this build beside its floor and the baseline build.
def load(path):
    found = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            found[b.get("run_name", b["name"])] = b
    return found

runs = {}
for line in open(sys.argv[3]).read().splitlines():
    set_name, build, path = line.split("\t")
    runs[(set_name, build)] = load(path)
for set_name in ("sample", "national", "activity"):
    now = runs.get((set_name, "now"))
    if now is None:
        continue
    base = runs.get((set_name, "baseline"))
    for build, found in (("", now), (" (baseline)", base)):
        if found is not None:
            bench.update({"%s/%s%s" % (set_name, key, build): value for key, value in found.items()})
    for label, name, per in (("Prepare", "Prepare", ""), ("Process, per APC spell", "ProcessApc", "spells"),
                             ("Process, per NAC spell", "ProcessNac", "spells")):
        floor = "FloorApc" if "APC" in label else "FloorNac"
        for build, found in (("", now), (" (baseline)", base)):
            if found is None:
                continue
            anchor = ("baseline", "%s/%s (baseline)" % (set_name, name)) if name == "Prepare" \
                else ("floor", "%s/%s%s" % (set_name, floor, build))
            if name == "Prepare" and (build or base is None):
                anchor = ("", None)
            row("%s, %s set%s" % (label, set_name, build), "%s/%s%s" % (set_name, name, build),
                anchor[0], anchor[1], per)
    row("Floor, per APC spell, %s set" % set_name, "%s/FloorApc" % set_name, "", None, "spells")
    row("Floor, per NAC spell, %s set" % set_name, "%s/FloorNac" % set_name, "", None, "spells")

# ktl group on the activity-shaped spells, then the plug-in alone on them: each thread count's
# speed-up over one thread beside its time, as a ratio of times to one thread.
one = None
for threads, spells, nanoseconds in groups:
    t = float(nanoseconds)
    if one is None:
        one = t
    label = "ktl group, %s thread%s (%s activity spells)" % (threads, "" if threads == "1" else "s",
                                                           format(int(spells), ","))
    rows.append((label, show_time(t), "%.0f spells/s, %.2fx" % (int(spells) * 1e9 / t, one / t),
                 "" if t == one else "1 thread", "" if t == one else "%.2f" % (t / one)))
if not groups:
    rows.append(("ktl group", "n/a", "tools/ktl not built", "", ""))
alone = sorted(((int(name.rsplit(":", 1)[1]), name) for name in bench
                if name.startswith("activity/ProcessAll/real_time/threads:")))
for threads, name in alone:
    t, t1 = ns(name), ns(alone[0][1])
    label = "Plug-in alone, %d thread%s, per activity spell" % (threads, "" if threads == 1 else "s")
    speedup = "%.2fx" % (t1 / t) if t and t1 else "n/a"
    rows.append((label, show_time(t), speedup, "" if threads == 1 else "1 thread",
                 "" if threads == 1 or not t or not t1 else "%.2f" % (t / t1)))

# The machine: the time of one step on each thread, 8 threads at once against 1 alone.
def step(name, threads):
    b = bench.get("%s/real_time/threads:%d" % (name, threads))
    if b is None or b.get("error_occurred") or "items_per_second" not in b:
        return None
    return threads * 1e9 / b["items_per_second"]
for what, name in (("arithmetic", "BM_MachineArithmetic"),
                   ("random reads of one shared 512 KiB table", "BM_MachineSharedTable/512"),
                   ("random reads of one shared 3 MiB table", "BM_MachineSharedTable/3072")):
    alone, each = step(name, 1), step(name, 8)
    shown = lambda t: "n/a" if t is None else "%.2f ns" % t
    rows.append(("Machine, %s, 1 thread" % what, shown(alone), "per step", "", ""))
    rows.append(("Machine, %s, each of 8 threads" % what, shown(each), "per step", "1 thread",
                 "%.2f" % (each / alone) if alone and each else "n/a"))

# ktl's own cost per spell on the stand-in, one thread: the whole run, and its fixed part.
for line in open(sys.argv[5]).read().splitlines():
    what, spells, wall, cpu, small_wall, small_cpu = line.split("\t")
    n = int(spells)
    label = "ktl's own cost per spell, %s (%d spells)" % ("JSON lines" if what == "jsonl" else
                                                          "extract to CSV", n)
    rows.append((label, show_time(float(wall) * 1e9 / n),
                 "CPU %s; start-up %s" % (show_time(float(cpu) * 1e9 / n),
                                          show_time(float(small_wall) * 1e9)), "", ""))
steps = {}
for b in json.load(open(sys.argv[6]))["benchmarks"]:
    if b.get("aggregate_name", "median") == "median":
        steps[b.get("run_name", b["name"])] = b
for name, b in steps.items():
    if "items_per_second" not in b:
        continue
    rows.append(("  step, per spell: %s" % name.replace("BM_", ""),
                 show_time(1e9 / b["items_per_second"]), "", "", ""))

# The extract: ktl group, the pandas path beside it at the same threads, Dask beside 1 worker.
extract = {}
for line in open(sys.argv[4]).read().splitlines():
    what, n, spells, nanoseconds = line.split("\t")
    extract[(what, n)] = (int(spells), float(nanoseconds))
def extract_row(label, key, anchor_label, anchor):
    if key not in extract:
        rows.append((label, "n/a", "not built", "", ""))
        return
    spells, t = extract[key]
    a = extract.get(anchor)
    rows.append((label, show_time(t), "%.0f spells/s" % (spells * 1e9 / t), anchor_label if a else "",
                 "%.2f" % (t / a[1]) if a else ""))
for what, n in sorted(k for k in extract if k[0] == "ktl"):
    plural = "" if n == "1" else "s"
    extract_row("ktl group extract, %s thread%s" % (n, plural), (what, n), "", None)
    extract_row("group_episodes, %s thread%s" % (n, plural), ("group_episodes", n),
                "ktl group", ("ktl", n))
    extract_row("R ktl_group_episodes, %s thread%s" % (n, plural), ("ktl_group_episodes", n),
                "ktl group", ("ktl", n))
for what, label in (("dask", "tables"), ("dask-text", "CSV texts")):
    for n in ("1", "2", "4"):
        extract_row("ktl1920.dask, %s worker%s, %s" % (n, "" if n == "1" else "s", label),
                    (what, n), "" if n == "1" else "1 worker", None if n == "1" else (what, "1"))

# PostgreSQL: one statement over a table of spells, beside ktl group on the same spells.
postgres = {}
for line in open(sys.argv[7]).read().splitlines():
    what, n, spells, nanoseconds = line.split("\t")
    postgres[(what, n)] = (int(spells), float(nanoseconds))
def postgres_row(label, key, anchor_label, anchor):
    if key not in postgres:
        rows.append((label, "n/a", "not built", "", ""))
        return
    spells, t = postgres[key]
    a = postgres.get(anchor)
    rows.append((label, show_time(t), "%.0f spells/s" % (spells * 1e9 / t), anchor_label if a else "",
                 "%.2f" % (t / a[1]) if a else ""))
postgres_row("ktl group, 100,000 spells, 1 thread", ("ktl", "1"), "", None)
postgres_row("PostgreSQL, 100,000 spells, serial", ("postgres", "0"), "ktl group, 1 thread",
             ("ktl", "1"))
postgres_row("ktl group, 100,000 spells, 4 threads", ("ktl", "4"), "", None)
postgres_row("PostgreSQL, 100,000 spells, 4 workers", ("postgres", "4"), "ktl group, 4 threads",
             ("ktl", "4"))

# ktl serve: the JSON-lines route against ktl group on as many threads over the same spells
# (whose time includes its preparation), and one spell per request.
group_times = {}
for line in open(sys.argv[8]).read().splitlines():
    fields = line.split("\t")
    if fields[0] == "group":
        group_times[fields[1]] = (int(fields[2]), float(fields[3]))
    elif fields[0] == "lines":
        threads, spells, t = fields[1], int(fields[2]), float(fields[3])
        g = group_times.get(threads)
        rows.append(("ktl serve, JSON lines, %s threads (%d spells)" % (threads, spells), show_time(t),
                     "%.0f spells/s" % (spells * 1e9 / t), "ktl group" if g else "",
                     "%.2f" % (t / g[1]) if g else ""))
    elif fields[0] == "single":
        connections, requests, wall, p50, p99 = fields[1], int(fields[2]), float(fields[3]), \
            float(fields[4]), float(fields[5])
        rows.append(("ktl serve, one spell per request, %s keep-alive connections" % connections,
                     show_time(wall / requests), "%.0f requests/s" % (requests * 1e9 / wall), "", ""))
        rows.append(("  latency p50 / p99", show_time(p50), "p99 " + show_time(p99), "", ""))

# ktl group --sort on interleaved spells beside the sorted extract; its peak memory beside the
# --sort-memory setting and 64 MiB.
sort_runs = {}
for line in open(sys.argv[9]).read().splitlines():
    what, n, seconds, peak, memory = line.split("\t")
    sort_runs[what] = (int(n), float(seconds) * 1e9, int(peak), int(memory))
if "sorted" in sort_runs and "sort" in sort_runs:
    n, t, peak, memory = sort_runs["sorted"]
    rows.append(("ktl group, sorted extract (%s rows)" % format(n, ","), show_time(t),
                 "peak %d MiB" % (peak // 1024), "", ""))
    n, t_sort, peak_sort, memory = sort_runs["sort"]
    rows.append(("ktl group --sort, interleaved spells (%s rows)" % format(n, ","),
                 show_time(t_sort), "peak %d MiB" % (peak_sort // 1024), "sorted extract",
                 "%.2f" % (t_sort / t)))
    # The whole process's peak against what --sort-memory allows it (the setting bounds the
    # process while the rows are read), and what the sort adds to the sorted run's peak.
    rows.append(("  --sort peak, against --sort-memory %d MiB + 64 MiB" % memory,
                 "%d MiB" % (peak_sort // 1024),
                 "%d MiB above the sorted run's" % ((peak_sort - peak) // 1024),
                 "%d MiB" % (memory + 64), "%.2f" % (peak_sort / 1024 / (memory + 64))))

head = ("Figure", "Time", "Rate", "Anchor", "Ratio")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(5)]
line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print()
print("Time is per call (per spell for Process and floor, ktl's own cost and its steps; per run")
print("for ktl group), the median of the repetitions (best run for ktl group and ktl's own cost).")
print("Ratio = time / anchor time. The ktl group rows group the activity-shaped spells repeated to 200,000, start")
print("(preparation) and the kept outputs included; the plug-in alone rows are one preparation, then")
print("every thread calling Process over the set's spells at once: ktl group's speed-up against its own.")
print("ktl's own cost is the whole run on the stand-in plug-in, which")
print("answers repeated requests from memory (its call is the StandInCall step). The extract rows group")
print("the sample extract repeated; group_episodes starts from a DataFrame in memory, and R's")
print("ktl_group_episodes from a data.frame of texts (the goal: at most 1.2 times ktl group). Dask groups")
print("an extract five times as long: it reads it (16 partitions) and gathers the three tables,")
print("or each partition's CSV texts as python3 -m ktl1920 group does. The machine rows time one")
print("step on each thread with 8 running at once against 1 alone: near 1.00 when 8 cores are free,")
print("for work that stays in the core and for reads of tables that the threads share, as the plug-in")
print("reads its prepared tables; on a free machine the 3 MiB table's reads take a few times the")
print("512 KiB one's (the shared cache against a core's own), and far more when other work holds")
print("the shared cache. Read the ktl group rows for 8 threads against them.")
print("The PostgreSQL rows group a table of 100,000 spells (the sample extract repeated, built into")
print("requests beforehand) in one statement that unnests the responses into spell rows, in a")
print("session already prepared; each parallel worker is a new process that prepares itself. The")
print("ktl group rows beside them group the same spells as an extract, preparation included.")
print("The ktl serve rows use the same requests on 127.0.0.1: the JSON-lines route's time excludes")
print("preparation, which ktl group's includes; one-spell requests come from 8 client processes, one")
print("connection each, so the client's own time is part of each latency.")
PY

# Peak memory against the input's size, a table of its own.
python3 - "$out/memory.tsv" <<'PY'
import sys
runs = {}
for line in open(sys.argv[1]).read().splitlines():
    kind, times, threads, spells, peak = line.split("\t")
    runs.setdefault((kind, int(threads)), []).append((int(times), int(spells), int(peak)))
if runs:
    print()
    print("| Peak memory of ktl group | small input | large input | ratio |")
    print("|---|---|---|---|")
    for (kind, threads), sizes in sorted(runs.items()):
        (t1, s1, p1), (t2, s2, p2) = sorted(sizes)[:2]
        what = "JSON lines" if kind == "jsonl" else "extract"
        print("| %s, %d thread%s | %dx, %s spells: %.1f MiB | %dx, %s spells: %.1f MiB | %.2f |" % (
            what, threads, "" if threads == 1 else "s", t1, format(s1, ","), p1 / 1024, t2,
            format(s2, ","), p2 / 1024, p2 / p1))
    print("The JSON lines are the national-shaped set's; the extract is the sample's, ten copies to one,")
    print("each copy's spells with keys of their own.")
PY

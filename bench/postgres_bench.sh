#!/usr/bin/env bash
# The extension grouping a table of 100,000 spells in one statement, without parallel workers
# and with 4, beside ktl group on the same spells as an extract with 1 and 4 threads, in a
# throwaway cluster (postgres/test/cluster.sh). Prints one line per figure:
#   WHAT<TAB>WORKERS_OR_THREADS<TAB>SPELLS<TAB>NANOSECONDS   (the best of REPEATS runs)
# Usage: postgres_bench.sh CMAKE_BUILD_DIR PG_CONFIG PLUGIN REFDIR KEYFILE KTL EXTRACT REPEATS
set -uo pipefail
build=$(cd "$1" && pwd)
pg_config=$2
plugin=$3
ref=$4
key=$5
ktl=$6
sample=$7
repeats=$8
here=$(cd "$(dirname "$0")" && pwd)
spells_wanted=100000

source "$here/../postgres/test/cluster.sh"
start_cluster "$build" "$pg_config" "$plugin" "$ref" "$key" >&2
status=$?
((status == 0)) || exit "$status"

# The sample extract repeated, each copy's spells numbered apart, up to 100,000 spells.
extract=$work/out/episodes.csv
awk -F, -v OFS=, -v want="$spells_wanted" -v rows="$(($(wc -l <"$sample") - 1))" '
  NR == 1 { print; next }
  { line[NR - 1] = $0 }
  END {
    for (copy = 1; ; copy++) {
      for (i = 1; i <= rows; i++) {
        split(line[i], f, ",")
        key = f[1] "," f[2]
        if (key != last) { spells++; last = key }
        if (spells > want) exit
        $0 = line[i]
        $2 = $2 "-" copy
        print
      }
    }
  }' "$sample" >"$extract"
chmod a+r "$extract"

sql -c "CREATE EXTENSION ktl1920;" >&2 || exit 1
load_extract episodes "$extract" >&2 || exit 1
sql >&2 <<'EOF' || exit 1
CREATE TABLE requests AS
  SELECT ktl1920.spell_request('APC', provspno,
                               jsonb_agg(to_jsonb(e) - 'row_number' ORDER BY row_number)) AS request
  FROM episodes e GROUP BY procodet, provspno;
VACUUM ANALYZE requests;
EOF
spells=$(sql -At -c "SELECT count(*) FROM requests") || exit 1

# best_statement SETTINGS: the best time of the grouping statement in a session already
# prepared, in nanoseconds. Parallel workers are new processes, each preparing itself.
best_statement() {
  local best="" took
  for _ in $(seq "$repeats"); do
    took=$(sql -At <<EOF | sed -n 's/^Time: \([0-9.]*\) ms.*/\1/p' | tail -1
$1
SELECT count(*) FROM ktl1920.reference();
\timing on
SELECT count(*), count(*) FILTER (WHERE s.success)
FROM requests r, LATERAL ktl1920.spell_rows(r.request, ktl1920."group"(r.request)) s;
EOF
)
    [[ -n $took ]] || return 1
    took=$(python3 -c "import sys; print(int(float(sys.argv[1]) * 1e6))" "$took")
    if [[ -z $best ]] || ((took < best)); then best=$took; fi
  done
  echo "$best"
}

serial=$(best_statement "SET max_parallel_workers_per_gather = 0;") || exit 1
printf 'postgres\t0\t%s\t%s\n' "$spells" "$serial"
parallel=$(best_statement "SET max_parallel_workers_per_gather = 4; SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;") || exit 1
printf 'postgres\t4\t%s\t%s\n' "$spells" "$parallel"

for threads in 1 4; do
  best=""
  for _ in $(seq "$repeats"); do
    start=$(date +%s%N)
    rc=0
    "$ktl" group --ref "$ref" --key-file "$key" "$extract" -o "$work/out/ktl" --threads "$threads" \
      --quiet || rc=$?
    ((rc < 2)) || exit "$rc"
    took=$(($(date +%s%N) - start))
    if [[ -z $best ]] || ((took < best)); then best=$took; fi
  done
  printf 'ktl\t%s\t%s\t%s\n' "$threads" "$(($(wc -l <"$work/out/ktl.spells.csv") - 1))" "$best"
done

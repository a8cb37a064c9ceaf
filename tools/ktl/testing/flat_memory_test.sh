#!/usr/bin/env bash
# Groups an input and one ten times its size, and checks that ktl's peak memory stays within a
# few MB: it streams, so memory must not grow with the input.
# Usage: flat_memory_test.sh KTL FAKE_PLUGIN WORKDIR
set -euo pipefail
# Under AddressSanitizer freed memory waits in a quarantine (up to 256 MB) before it is used
# again, so the peak would follow how much the run freed rather than what it held: measure
# without it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
ktl=$1
plugin=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/ref"
cd "$work"
for f in ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC ServiceLineToOutputCode; do
  echo "$f" >"ref/$f.csv.enc"
done
python3 "$here/make_activity.py" 20000 3 x1.jsonl x1.csv
for i in $(seq 10); do cat x1.jsonl; done >x10.jsonl
# The extract repeated brings its spell keys back: grouped as it is (--allow-unsorted), the
# keys remembered stay those of one copy.
{ cat x1.csv; for i in $(seq 9); do tail -n +2 x1.csv; done; } >x10.csv

peak() {  # peak THREADS INPUT: the run's peak memory in KiB, from its summary
  "$ktl" group --plugin "$plugin" --ref ref --quiet --threads "$1" "$2" -o "out.$2" --summary "s.$2.json" \
    --allow-unsorted
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["PeakMemoryKiB"])' "s.$2.json"
}
status=0
# Margins are generous: what is measured is allocator noise, never growth with the input. With
# many threads each thread's allocator also keeps the high-water mark of the longest spell it
# has met, which more input makes every thread meet.
for threads_margin in 1:2048 4:8192; do
  threads=${threads_margin%:*}
  margin=${threads_margin#*:}
  for format in jsonl csv; do
    one=$(peak "$threads" "x1.$format")
    ten=$(peak "$threads" "x10.$format")
    echo "$format, $threads threads: peak memory $one KiB for the input, $ten KiB for ten times it"
    if ((ten > one + margin)); then
      echo "FAIL: $format peak memory grew by $((ten - one)) KiB with ten times the input" >&2
      status=1
    fi
  done
done
exit $status

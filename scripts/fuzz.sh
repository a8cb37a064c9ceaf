#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for a bounded time, at most four at once. The seed corpus in
# fuzz/corpus/<target>/ is only read; new inputs go to build/fuzz/corpus-work/<target>/. Any finding
# (crash, sanitizer report, failed property, timeout, memory blow-up) is written to
# build/fuzz/findings/<target>/ and fails the run: fix the fault and add the input to
# fuzz/corpus/<target>/ under a name that tells the fault.
# With --long, every target runs for SECONDS with its corpus, and afterwards the inputs that
# add coverage are merged into fuzz/corpus/<target>/ (libFuzzer -merge=1) to be committed.
# Each target's line gives its executions.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
#        scripts/fuzz.sh --long SECONDS [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
long=false
if [ "${1:-}" = --long ]; then
  long=true
  shift
  [ $# -gt 0 ] || { echo "usage: scripts/fuzz.sh --long SECONDS [target...]" >&2; exit 2; }
fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
case "$seconds" in
  '' | *[!0-9]*) echo "scripts/fuzz.sh: SECONDS must be a whole number, not \"$seconds\"" >&2; exit 2 ;;
esac
targets=("$@")
# Every target has a seed corpus folder named after it.
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
parallel=4

# Quiet unless it fails.
quietly() { "$@" > build/fuzz-build.log 2>&1 || { cat build/fuzz-build.log; return 1; }; }
mkdir -p build
quietly env CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKTL_BUILD_FUZZERS=ON -DKTL_BUILD_TESTS=OFF -DKTL_WERROR=ON
quietly cmake --build build/fuzz -j "$jobs" --target fuzzers

rm -rf build/fuzz/findings
run() {
  local target=$1
  mkdir -p "build/fuzz/corpus-work/$target" "build/fuzz/findings/$target"
  set +e
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target/" \
    "build/fuzz/corpus-work/$target" "fuzz/corpus/$target" > "build/fuzz/$target.log" 2>&1
  echo $? > "build/fuzz/$target.rc"
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  rc=$(cat "build/fuzz/$target.rc")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$target.log" | grep -o '[0-9]*$' || true)
  if [ "$rc" != 0 ] || [ -n "$(ls -A "build/fuzz/findings/$target")" ]; then
    failed=1
    echo "$target: FINDING (exit $rc), log build/fuzz/$target.log"
    grep -E 'ERROR|runtime error|property failed|SUMMARY' "build/fuzz/$target.log" | head -5 || true
    ls "build/fuzz/findings/$target"
    continue
  fi
  merged=
  if $long; then
    # Only inputs that add coverage join the committed corpus.
    before=$(ls "fuzz/corpus/$target" | wc -l)
    if "build/fuzz/fuzz/$target" -merge=1 -timeout=10 -rss_limit_mb=2048 \
        "fuzz/corpus/$target" "build/fuzz/corpus-work/$target" > "build/fuzz/$target.merge.log" 2>&1; then
      merged=", $(($(ls "fuzz/corpus/$target" | wc -l) - before)) inputs merged into fuzz/corpus/$target"
    else
      failed=1
      merged=", MERGE FAILED (log build/fuzz/$target.merge.log)"
    fi
  fi
  echo "$target: ${runs:-?} executions in ${seconds}s, no finding$merged"
done
exit "$failed"

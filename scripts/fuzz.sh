#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for a bounded time, at most four at once. The seed corpus in
# fuzz/corpus/<target>/ is only read; new inputs go to build/fuzz/corpus-work/<target>/. Any finding
# (crash, sanitizer report, failed property, timeout, memory blow-up) is written to
# build/fuzz/findings/<target>/ and fails the run: fix the fault and add the input to
# fuzz/corpus/<target>/ under a name that tells the fault.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(process_raw process_request csv_reader reference_load differential
                                        manifest_parse ktl_input)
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
  else
    echo "$target: ${runs:-?} inputs, no finding"
  fi
done
exit "$failed"

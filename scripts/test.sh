#!/usr/bin/env bash
# Builds and runs the whole test suite. Run scripts/setup.sh --all first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

echo "== Linux build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKTL_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== R package: R CMD check, then grouping compared with ktl's files"
JOBS=$jobs r/run_tests.sh build/release

echo "== Windows cross build (MinGW-w64) and its tests under Wine"
# After the Linux build: the Windows outputs are compared byte for byte with build/release's.
scripts/build-windows.sh --test

echo "== Packages: the .deb and the Windows zip, built and tested"
# After the Windows stage: the zip comes from its build, under the Wine prefix it made.
scripts/package.sh --test

# --- Hardening: sanitizer builds, fuzzing, the benchmark smoke run ---
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test, and the fuzz corpora replayed"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTL_SANITIZE="address;undefined" \
  -DKTL_BUILD_FUZZERS=ON -DKTL_WERROR=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer: the multi-threaded tests"
# Concurrent requests after one preparation, a folder's files loaded side by side, and the batch
# host's worker pipeline, hashing and runs, and ktl serve's workers under load.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTL_SANITIZE=thread -DKTL_WERROR=ON
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=error \
  -R 'ConcurrencyTest|ReferenceDataTest|OrderedPipelineTest|InParallelTest|ktl_end_to_end|ktl_sample|ktl_serve$'

echo "== Fuzzing: every target for 60 seconds"
scripts/fuzz.sh 60

echo "== Benchmarks: smoke run (no timing is checked)"
scripts/bench.sh --smoke
# --- end of hardening ---

#!/usr/bin/env bash
# Builds and runs the whole test suite. Run scripts/setup.sh --all first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== Linux build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKTL_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== ThreadSanitizer: concurrent requests after one preparation"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTL_SANITIZE=thread -DKTL_WERROR=ON
cmake --build build/tsan -j "$jobs" --target concurrency_test && build/tsan/tests/concurrency_test

echo "== Windows cross build (MinGW-w64) and its tests under Wine"
# After the Linux build: the Windows outputs are compared byte for byte with build/release's.
scripts/build-windows.sh --test

#!/usr/bin/env bash
# Cross-builds the Windows plug-in and tools with MinGW-w64 into build/mingw: bin/ then holds
# ktl1920.dll, ktl.exe and ktl-ref.exe (and the Windows test programs).
#   scripts/build-windows.sh          configure and build
#   scripts/build-windows.sh --test   also run the Windows tests under Wine; those that compare
#                                     with the Linux build expect it in build/release
# Run scripts/setup.sh --all first (it installs mingw-w64 and wine64).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KTL_JOBS:-$(nproc)}

run_tests=false
case "${1:-}" in
  --test) run_tests=true ;;
  "") ;;
  *) echo "usage: scripts/build-windows.sh [--test]" >&2; exit 2 ;;
esac

cmake -S . -B build/mingw --toolchain cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKTL_WERROR=ON -DKTL_LINUX_BUILD_DIR="$PWD/build/release"
cmake --build build/mingw -j "$jobs"
if $run_tests; then
  # Wine programs started many at once on a loaded machine now and then fail to start at all
  # (seen once: a test with no output after 0.01 s); a few at a time, and a failed test run
  # once more, keep that from failing the suite while a real fault still fails both runs.
  ctest --test-dir build/mingw --output-on-failure -j "$(( jobs < 4 ? jobs : 4 ))" \
    --repeat until-pass:2
fi

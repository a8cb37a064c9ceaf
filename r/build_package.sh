#!/usr/bin/env bash
# Builds the R package's source tarball, ktl1920_<version>.tar.gz, in OUT_DIR (default
# BUILD_DIR/r). The tarball holds the package in r/ktl1920 plus what R CMD INSTALL compiles it
# from: the batch library's sources (tools/batch) with those it uses (tools/common,
# tools/manifest, src/util, include/, and ktl's trace printer), a Makevars
# that names them, and the sample (the encrypted reference set the build made in
# BUILD_DIR/sample-reference, its key and the sample extract) for the examples and vignette.
#   r/build_package.sh [BUILD_DIR [OUT_DIR]]      BUILD_DIR defaults to build/release
# BUILD_DIR must hold a built plug-in and sample reference set (scripts/run-sample.sh builds
# both); R CMD build runs the vignette with that plug-in unless KTL1920_LIBRARY names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-$build/r}
reference=$build/sample-reference
[[ -f $reference/MANIFEST.json ]] || {
  echo "build_package: no sample reference set in $reference; build the ktl_sample target" >&2
  exit 2
}
plugin=$(find "$build" -name libktl1920.so -path '*tools/ktl/*' -print -quit)
export KTL1920_LIBRARY=${KTL1920_LIBRARY:-$(realpath "${plugin:-/nonexistent}" 2>/dev/null || true)}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/ktl1920
cp -r r/ktl1920 "$pkg"
rm -f "$pkg"/src/*.o "$pkg"/src/*.so

# The native sources, in the tree layout their includes expect, tests left out.
copy_sources() {  # copy_sources FOLDER: its .cc and .h files into src/ktl/FOLDER
  mkdir -p "$pkg/src/ktl/$1"
  find "$1" -maxdepth 1 -type f \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' \
    ! -name 'test_file.h' ! -name 'main.cc' -exec cp {} "$pkg/src/ktl/$1/" \;
}
copy_sources tools/batch
copy_sources tools/common
copy_sources tools/manifest
copy_sources src/util
mkdir -p "$pkg/src/ktl/tools/ktl" "$pkg/src/ktl/include/ktl1920"
cp tools/ktl/trace_printer.cc tools/ktl/trace_printer.h "$pkg/src/ktl/tools/ktl/"
cp include/ktl1920/plugin.h "$pkg/src/ktl/include/ktl1920/"
include_dirs=(tools tools/common src include)

objects=$(cd "$pkg/src" && find . -name '*.cc' | sed 's|^\./||; s|\.cc$|.o|' | sort | tr '\n' ' ')
{
  echo "# Written by r/build_package.sh: the package's own sources and the batch library's."
  echo "CXX_STD = CXX17"
  printf 'PKG_CPPFLAGS ='
  for dir in "${include_dirs[@]}"; do printf ' -Iktl/%s' "$dir"; done
  echo
  echo "PKG_CXXFLAGS = -pthread"
  echo "PKG_LIBS = -pthread -ldl"
  echo "OBJECTS = RcppExports.o $objects"
} >"$pkg/src/Makevars"

sample=$pkg/inst/extdata/sample
mkdir -p "$sample/reference"
cp "$reference"/*.csv.enc "$reference"/MANIFEST.json "$sample/reference/"
cp data/sample/sample.key data/sample/episodes.csv "$sample/"
head -n 200 data/sample/spells.jsonl >"$sample/requests.jsonl"

mkdir -p "$out"
out=$(realpath "$out")
(cd "$stage" && R CMD build --no-manual ktl1920 >"$stage/build.log" 2>&1) || {
  cat "$stage/build.log" >&2
  exit 1
}
tarball=$(cd "$stage" && ls ktl1920_*.tar.gz)
mv "$stage/$tarball" "$out/"
echo "R package: $out/$tarball"

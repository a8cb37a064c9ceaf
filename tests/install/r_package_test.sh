#!/usr/bin/env bash
# Tests the R package's source tarball as a user installs it beside the Debian package: the
# .deb unpacked into a temporary root, the tarball installed there with R CMD INSTALL, then in
# a clean environment whose loader path points only into that root, ktl_plugin() without
# arguments finds the installed libktl1920.so.1 and groups the installed sample.
# Usage: r_package_test.sh TARBALL DEB
set -uo pipefail
tarball=$(realpath "$1")
deb=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktl1920-r.XXXXXX")
trap '((failed == 0)) && rm -rf "$work" || echo "kept $work" >&2' EXIT
cd "$work"

root=$work/root
dpkg-deb -x "$deb" "$root"
libdir=$(dirname "$(find "$root" -name libktl1920.so.1 | head -n 1)")
sample=$root/usr/share/ktl1920/sample
mkdir -p lib
check "R CMD INSTALL installs the source tarball" \
  env MAKEFLAGS="-j${JOBS:-4}" R CMD INSTALL -l lib "$tarball"
script='
  library(ktl1920)
  sample <- commandArgs(trailingOnly = TRUE)[[1]]
  plugin <- ktl_plugin()
  cat("loaded", ktl_info(plugin)$path, "\n")
  ktl_prepare(plugin, sample, key_file = file.path(sample, "sample.key"))
  extract <- read.csv(file.path(sample, "episodes.csv"), colClasses = "character",
                      na.strings = character())
  result <- ktl_group_episodes(plugin, extract, threads = 2)
  stopifnot(nrow(result$episodes) == nrow(extract), result$summary$BadRecords == 0)
  cat("grouped", nrow(result$spells), "spells\n")'
output=$(env -i PATH=/usr/bin:/bin HOME="$work" R_LIBS="$work/lib" LD_LIBRARY_PATH="$libdir" \
  Rscript -e "$script" "$sample/" 2>&1)
if grep -qx "loaded $libdir/libktl1920.so.1 *" <<<"$output" && grep -q "^grouped [0-9]* spells" <<<"$output"; then
  pass "ktl_plugin() finds the installed library through the loader and groups the sample"
else
  fail "the installed package with the unpacked library: $output"
fi

finish

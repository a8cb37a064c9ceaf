#!/usr/bin/env bash
# The R package's test stage: builds its source tarball, runs R CMD check on it (the testthat
# tests, the examples and the vignette; no ERROR or WARNING may remain), installs it with
# R CMD INSTALL, compares it with ktl group and ktl impact on the sample (r/compare_ktl.R),
# checks that it finds the library through the system loader and that the default thread count
# follows the CPU affinity, and runs the R snippets of docs/r.md and docs/outputs.md as written
# (r/doc_snippets.R).
#   r/run_tests.sh [BUILD_DIR]        BUILD_DIR defaults to build/release and must hold ktl,
#                                     the plug-in and the sample reference set
# Needs scripts/setup.sh --all (r-base-dev, r-cran-rcpp, r-cran-testthat, knitr, rmarkdown).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
ktl=$build/tools/ktl/ktl
reference=$build/sample-reference
[[ -x $ktl && -f $reference/MANIFEST.json ]] || {
  echo "run_tests: build ktl and the sample first: cmake --build $build --target ktl ktl_sample" >&2
  exit 2
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export KTL1920_LIBRARY=$build/tools/ktl/libktl1920.so
export MAKEFLAGS=-j${JOBS:-4}
# An empty local package repository: R CMD check would otherwise read CRAN's index.
mkdir -p "$work/repo/src/contrib"
: >"$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(CRAN = 'file://$work/repo'))" >"$work/Rprofile"
export R_PROFILE_USER=$work/Rprofile
export _R_CHECK_FORCE_SUGGESTS_=false

echo "== R: the source tarball"
r/build_package.sh "$build" "$work"
tarball=$(ls "$work"/ktl1920_*.tar.gz)

echo "== R: R CMD check"
if ! (cd "$work" && R CMD check --no-manual "$tarball" >"$work/check.log" 2>&1); then
  cat "$work/check.log"
  cat "$work"/ktl1920.Rcheck/tests/testthat.Rout.fail 2>/dev/null || true
  exit 1
fi
# Every finding with what it says, then the status.
awk '/^\* / { shown = / (NOTE|WARNING|ERROR)$/ } shown || /^Status:/' "$work/check.log"
if grep -qE '^Status:.*(WARNING|ERROR)' "$work/check.log"; then
  cat "$work/check.log"
  exit 1
fi

echo "== R: R CMD INSTALL"
mkdir -p "$work/lib"
R CMD INSTALL -l "$work/lib" "$tarball" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
export R_LIBS=$work/lib

echo "== R: ktl_group_episodes, ktl_group_requests and ktl_impact against ktl"
# A second reference set for the impact: the child gate always holds, and one NPoC moves.
mkdir -p "$work/compare" "$work/new-plain"
for file in ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC \
  ServiceLineToOutputCode; do
  cp "data/sample/$file.csv" "$work/new-plain/"
done
sed -i 's/^G_CHILD,DataItemInList,Age,,,,AGE_CHILD$/G_CHILD,True,,,,,Default/' \
  "$work/new-plain/RuleDefs.csv"
sed -i 's/^CA01A,NP02A$/CA01A,NP13A/' "$work/new-plain/ServiceLineToNPoC.csv"
"$build/tools/ktl-ref/ktl-ref" --key-file data/sample/sample.key pack "$work/new-plain" \
  "$work/new-reference" >/dev/null
Rscript r/compare_ktl.R "$ktl" "$reference" data/sample "$work/compare" "$work/new-reference"

echo "== R: the library found by the system loader under its installed name"
mkdir -p "$work/loader"
cp "$KTL1920_LIBRARY" "$work/loader/libktl1920.so.1"
found=$(env -u KTL1920_LIBRARY LD_LIBRARY_PATH="$work/loader" Rscript -e \
  'cat(ktl1920::ktl_info(ktl1920::ktl_plugin())$path)')
[[ $found == "$work/loader/libktl1920.so.1" ]] || {
  echo "run_tests: ktl_plugin() loaded '$found'" >&2
  exit 1
}
echo "ktl_plugin() loaded $found"

echo "== R: the default thread count follows the CPU affinity"
if command -v taskset >/dev/null && (($(nproc) >= 2)); then
  cpus=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | head -n 1 | sed 's/-.*//')
  taskset -c "$cpus" Rscript -e '
    library(ktl1920)
    plugin <- ktl_plugin(); sample <- ktl_sample()
    ktl_prepare(plugin, sample$folder, key_file = sample$key_file)
    extract <- read.csv(sample$episodes, colClasses = "character", na.strings = character())
    threads <- ktl_group_episodes(plugin, extract)$summary$Threads
    cat("threads under one CPU:", threads, "\n")
    stopifnot(threads == 1L)'
else
  echo "skipped: needs taskset and two CPUs"
fi

echo "== R: the documented snippets"
docs=$work/docs
mkdir -p "$docs/empty"
ln -s "$reference" "$docs/reference"
cp data/sample/sample.key "$docs/reference.key"
cp data/sample/episodes.csv "$docs/episodes.csv"
head -n 200 data/sample/spells.jsonl >"$docs/requests.jsonl"
status=0
(cd "$docs" && "$ktl" group --ref reference --key-file reference.key episodes.csv -o out \
  --summary out.json >/dev/null 2>&1) || status=$?
((status <= 1)) || { echo "run_tests: ktl group failed on the sample" >&2; exit 1; }
Rscript r/doc_snippets.R "$docs" docs/r.md docs/outputs.md
echo "R: all passed"

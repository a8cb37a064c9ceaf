#!/usr/bin/env bash
# Builds ktl, the plug-in and the encrypted sample reference set (Release, in build/release),
# then groups the bundled sample with ktl: the JSON requests of data/sample/spells.jsonl and
# the episode extract data/sample/episodes.csv. Prints each run's summary; the outputs, the
# summaries as JSON and the run reports (HTML pages) go to build/release/sample-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
jobs=${KTL_JOBS:-$(nproc)}

echo "== Building ktl, the plug-in and the sample reference set"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target ktl ktl_plugin_beside ktl_sample

ktl="$build/tools/ktl/ktl"
ref="$build/sample-reference"
out="$build/sample-output"
mkdir -p "$out"
# The sample key is public and only for the sample data; a deployment sets its own key with
# KTL_REFERENCE_KEY or KTL_REFERENCE_KEY_FILE.
key=data/sample/sample.key

status=0
run() {  # run TITLE ktl-group-arguments...: exit status 1 (some records not grouped) is a result
  local title=$1
  shift
  echo
  echo "== $title"
  local rc=0
  "$ktl" group --ref "$ref" --key-file "$key" "$@" || rc=$?
  if ((rc >= 2)); then
    status=$rc
  fi
}
run "Grouping data/sample/spells.jsonl (JSON requests)" \
  data/sample/spells.jsonl -o "$out/spells.responses.jsonl" --summary "$out/spells.summary.json" \
  --report "$out/spells.report.html"
run "Grouping data/sample/episodes.csv (episode extract)" \
  data/sample/episodes.csv -o "$out/episodes" --summary "$out/episodes.summary.json" \
  --report "$out/episodes.report.html"

echo
if ((status == 0)); then
  echo "Outputs and summaries: $out/"
  echo "Run reports (open in a browser): $out/spells.report.html"
  echo "                                 $out/episodes.report.html"
else
  echo "Grouping the sample failed (exit status $status)" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Runs the built ktl against the stand-in plug-in: usage and failures, one answer per record,
# the same output on one thread and many, the CSV and JSON-lines routes agreeing, responses
# read in full through a tiny buffer, and no complete-looking output after a crash.
# Usage: end_to_end_test.sh KTL FAKE_PLUGIN WORKDIR
set -uo pipefail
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
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_status() {  # expect_status WANT DESCRIPTION -- COMMAND...
  local want=$1 what=$2
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  [[ $got == "$want" ]] || { fail "$what: exit $got, wanted $want"; cat err.txt >&2; }
}
group() { "$ktl" group --plugin "$plugin" --ref ref --quiet "$@"; }

# Help and usage.
for command in info schema check group; do
  expect_status 0 "$command --help" -- "$ktl" "$command" --help
  grep -q "usage: ktl $command" out.txt || fail "$command --help shows no usage"
done
expect_status 0 "help group" -- "$ktl" help group
expect_status 2 "no command" -- "$ktl"
expect_status 2 "unknown command" -- "$ktl" frobnicate
expect_status 2 "group without --ref" -- "$ktl" group --plugin "$plugin" in.jsonl
expect_status 2 "bad --threads" -- group --threads 0
expect_status 2 "too many --threads" -- group --threads 100000 in.jsonl -o t.jsonl
expect_status 2 "unknown option" -- group --colour
expect_status 2 "missing plug-in" -- "$ktl" info --plugin "$work/none.so"
grep -q -- "--plugin" err.txt || fail "a missing plug-in does not say what to do"

# Preparation.
touch in.jsonl
expect_status 0 "info" -- "$ktl" info --plugin "$plugin"
grep -q "KTL_FAKE" out.txt || fail "info does not name the plug-in"
expect_status 2 "summary over the output" -- group in.jsonl -o same.jsonl --summary ./same.jsonl
[[ ! -e same.jsonl ]] || fail "a summary naming the output still wrote it"
expect_status 2 "summary in a missing folder" -- group in.jsonl -o kept.jsonl --summary no-such-dir/s.json
[[ ! -e kept.jsonl ]] || fail "a summary that cannot be written still left the output"
expect_status 0 "check" -- "$ktl" check ref --plugin "$plugin"
grep -q "fingerprint  sha1:[0-9a-f]\{40\}" out.txt || fail "check shows no fingerprint"
grep -q "preparation  succeeded" out.txt || fail "check does not say preparation succeeded"
expect_status 2 "missing input" -- group no-such-input.jsonl
expect_status 2 "missing reference folder" -- "$ktl" group --plugin "$plugin" --ref no-such-dir in.jsonl
mkdir -p partref && cp ref/*.enc partref/ && rm partref/Lists.csv.enc
expect_status 2 "incomplete reference folder" -- "$ktl" group --plugin "$plugin" --ref partref in.jsonl
grep -q "lacks Lists.csv.enc" err.txt || fail "an incomplete folder does not say what it lacks"
touch ref/FAIL
expect_status 2 "check, failing preparation" -- "$ktl" check ref --plugin "$plugin"
expect_status 2 "group, failing preparation" -- group in.jsonl
grep -q "preparing the plug-in" err.txt || fail "a failed preparation is not reported"
rm ref/FAIL
expect_status 2 "missing key file" -- group --key-file no-such.key in.jsonl

# One answer per record, in order, whatever the threads.
python3 "$here/make_activity.py" 3000 7 bad.jsonl bad.csv --bad
python3 "$here/make_activity.py" 3000 7 good.jsonl good.csv
export KTL_FAKE_JITTER=1
expect_status 1 "jsonl with bad lines" -- group bad.jsonl -o bad1.jsonl --threads 1
expect_status 1 "jsonl with bad lines, 8 threads" -- group bad.jsonl -o bad8.jsonl --threads 8
cmp -s bad1.jsonl bad8.jsonl || fail "jsonl output differs between 1 and 8 threads"
[[ $(wc -l <bad.jsonl) == $(wc -l <bad1.jsonl) ]] || fail "jsonl: not one output line per input line"
[[ $(grep -c '"Field":"INPUT"' bad1.jsonl) -ge 30 ]] || fail "jsonl: bad lines were not answered in place"
expect_status 1 "csv with broken rows" -- group bad.csv -o badc1 --threads 1
expect_status 1 "csv with broken rows, 8 threads" -- group bad.csv -o badc8 --threads 8
for part in episodes spells errors; do
  cmp -s "badc1.$part.csv" "badc8.$part.csv" || fail "csv $part file differs between 1 and 8 threads"
done
[[ $(wc -l <bad.csv) == $(wc -l <badc1.episodes.csv) ]] || fail "csv: not one episode row per input row"
unset KTL_FAKE_JITTER

# Both routes give the same groupings for the same activity.
expect_status 0 "clean jsonl" -- group good.jsonl --output-format csv -o via-jsonl --summary s-jsonl.json
expect_status 0 "clean csv" -- group good.csv -o via-csv --summary s-csv.json
for part in episodes spells errors; do
  # Line numbers differ between the two inputs; everything else must agree.
  cmp -s <(cut -d, -f1,3- "via-jsonl.$part.csv") <(cut -d, -f1,3- "via-csv.$part.csv") ||
    fail "the csv and jsonl routes disagree in the $part file"
done
grep -q '"Spells": 3000' s-csv.json || fail "the summary does not count 3000 spells"
expect_status 0 "normalised" -- group good.csv -o norm --normalise-codes --summary s-norm.json
python3 - s-norm.json <<'PY' || fail "normalisation is not counted in the summary"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["NormalisedCodes"]["Diagnosis"] > 0 and s["NormalisedCodes"]["Procedure"] > 0, s["NormalisedCodes"]
PY

# Responses are read in full however small the first buffer.
export KTL_FAKE_PAD=400
expect_status 0 "large buffer" -- group good.jsonl -o big.jsonl
expect_status 0 "tiny buffer" -- group good.jsonl -o tiny.jsonl --buffer-size 256 --summary s-tiny.json
cmp -s big.jsonl tiny.jsonl || fail "responses read through a tiny buffer differ"
# Each thread's buffer grows once and is then reused.
grep -q '"BufferRetries": [1-9]' s-tiny.json || fail "the tiny buffer was never grown"
unset KTL_FAKE_PAD

# Standard input to standard output.
"$ktl" group --plugin "$plugin" --ref ref --quiet <good.jsonl >piped.jsonl 2>err.txt
group good.jsonl -o direct.jsonl
cmp -s piped.jsonl direct.jsonl || fail "piped output differs from file output"

# A run that dies leaves no output under its final name.
KTL_FAKE_ABORT_AT=500 group good.csv -o crashed >/dev/null 2>&1
for part in episodes spells errors; do
  [[ ! -e "crashed.$part.csv" ]] || fail "a crashed run left crashed.$part.csv"
done
KTL_FAKE_ABORT_AT=500 group good.jsonl -o crashed.jsonl >/dev/null 2>&1
[[ ! -e crashed.jsonl ]] || fail "a crashed run left crashed.jsonl"
expect_status 2 "output onto input" -- group good.jsonl -o good.jsonl

if ((failures > 0)); then
  echo "$failures end-to-end checks failed" >&2
  exit 1
fi
echo "all end-to-end checks passed"

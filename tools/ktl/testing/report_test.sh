#!/usr/bin/env bash
# The run report of the bundled sample, from both input kinds: every number on the page agrees
# with the run's summary and with counts made from the outputs; ktl report draws the same page
# from the summary; hostile values show only as text; and the report's usage errors.
# Usage: report_test.sh KTL REFDIR SAMPLEDIR WORKDIR   (exit 77: skipped)
set -uo pipefail
ktl=$1
ref=$2
sample=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
source "$here/report_helpers.sh"
start_work "$work" "$sample"
if ! "$ktl" check "$ref" >check.txt 2>&1; then
  grep -q "Files: (none)" check.txt && { echo "skipped: this plug-in loads no reference data"; exit 77; }
  cat check.txt >&2
  exit 1
fi
group() { "$ktl" group --ref "$ref" --quiet "$@"; }

group "$sample/spells.jsonl" -o spells.jsonl --summary spells.json --report spells.html ||
  fail "jsonl run: exit $?"
"$python" "$here/check_report.py" jsonl spells.html spells.json "$ref" "$sample/spells.jsonl" \
  spells.jsonl || fail "the jsonl run's report"
group "$sample/episodes.csv" -o episodes --summary episodes.json --report episodes.html ||
  fail "csv run: exit $?"
"$python" "$here/check_report.py" csv episodes.html episodes.json "$ref" "$sample/episodes.csv" \
  episodes APC || fail "the csv run's report"

group "$sample/episodes.csv" -o normalised --normalise-codes --summary normalised.json \
  --report normalised.html || fail "normalised csv run: exit $?"
"$python" "$here/check_report.py" csv normalised.html normalised.json "$ref" "$sample/episodes.csv" \
  normalised APC || fail "the normalised csv run's report"

# ktl report draws the page again from the summary alone, byte for byte.
"$ktl" report spells.json -o again.html || fail "ktl report: exit $?"
cmp -s spells.html again.html || fail "ktl report and ktl group --report give different pages"
mv episodes.html episodes.group.html
"$ktl" report episodes.json || fail "ktl report without -o: exit $?"
cmp -s episodes.group.html episodes.html || fail "ktl report without -o"
[[ -s episodes.html && ! -e episodes.html.partial ]] || fail "ktl report left no page, or a partial one"
"$ktl" report - -o from-stdin.html <spells.json && cmp -s spells.html from-stdin.html ||
  fail "ktl report from standard input"

# Hostile values, each in its own field so that each is an example of its own kind of error,
# and a hostile input name.
"$python" - <<'PY'
import json
base = {"Id": "01", "PROCODET": "RY6", "Age": "30", "SEX": "1", "CLASSPAT": "1", "ADMIMETH": "11",
        "MAINSPEF": "100", "TRETSPEF": "100", "Diagnosis": ["K569"], "Procedure": ["H778"]}
hostile = {"Diagnosis": ["<script>alert(1)</script>"], "Procedure": ["X" * 100000],
           "SEX": "\"quoted' & <b>bold</b>", "MAINSPEF": "A\u0001B\u007f\u0085C"}
lines = []
for n, (item, value) in enumerate(hostile.items()):
    episode = dict(base, **{item: value})
    lines.append(json.dumps({"Group": "APC", "Spell": {"Id": f"<i>{n}", "Episodes": [episode]}}).encode())
# Bytes that are not UTF-8 at all, and a mode that is markup.
lines.append(json.dumps({"Group": "APC", "Spell": {"Id": "9", "Episodes": [dict(base, TRETSPEF="@")]}})
             .encode().replace(b"@", b"\xff\xfe\xc0\xafZ"))
lines.append(json.dumps({"Group": "<img src=x onerror=alert(1)>", "Spell": {"Id": "8", "Episodes": [base]}}).encode())
open('hostile<b>&"q".jsonl', "wb").write(b"\n".join(lines) + b"\n")
PY
group 'hostile<b>&"q".jsonl' -o hostile.out.jsonl --report hostile.html
[[ $? == 1 ]] || fail "the hostile run did not finish with its refused record"
"$python" "$here/check_report.py" hostile hostile.html || fail "hostile values on the page"

# Usage and failures: nothing is written where it should not be.
expect_status 0 "report --help" -- "$ktl" report --help
grep -q "usage: ktl report" out.txt || fail "report --help shows no usage"
expect_status 2 "report without a summary" -- "$ktl" report
expect_status 2 "report of a missing summary" -- "$ktl" report none.json -o none.html
[[ ! -e none.html ]] || fail "a missing summary still wrote a page"
echo '{"Group":"APC"}' >not-summary.json
expect_status 2 "report of JSON that is no summary" -- "$ktl" report not-summary.json -o bad.html
grep -q "not the JSON summary" err.txt || fail "a bad summary does not say what is wrong"
[[ ! -e bad.html && ! -e bad.html.partial ]] || fail "a bad summary still wrote a page"
expect_status 2 "report over its summary" -- "$ktl" report spells.json -o ./spells.json
expect_status 2 "report from stdin without -o" -- "$ktl" report -
expect_status 2 "report of two summaries" -- "$ktl" report spells.json episodes.json
[[ $(cat err.txt) == "ktl report: give one summary, not several (see ktl report --help)" ]] ||
  fail "report of two summaries: $(cat err.txt)"
cp spells.jsonl keep.jsonl
expect_status 2 "--report naming the output" -- group "$sample/spells.jsonl" -o keep.jsonl --report ./keep.jsonl
cmp -s spells.jsonl keep.jsonl || fail "a --report naming the output changed it"
expect_status 2 "--report naming the summary" -- group "$sample/spells.jsonl" -o x.jsonl --summary s.json --report s.json
finish report

#!/usr/bin/env bash
# Groups the bundled sample with the real plug-in: one thread and many give the same bytes, the
# extract and the JSON requests of the same activity give the same groupings, and bad lines
# added to the requests each get one answer in place.
# Usage: sample_test.sh KTL REFDIR SAMPLEDIR WORKDIR   (exit 77: skipped)
set -uo pipefail
ktl=$1
ref=$2
sample=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/report_helpers.sh"
start_work "$work" "$sample"

if ! "$ktl" check "$ref" >check.txt 2>&1; then
  # A plug-in that does not load reference files yet reports no files at all.
  if grep -q "Files: (none)" check.txt; then
    echo "skipped: this plug-in does not load reference data yet"
    exit 77
  fi
  cat check.txt >&2
  fail "preparing the plug-in with the sample reference set failed"
  exit 1
fi

group() { "$ktl" group --ref "$ref" --quiet "$@"; }
group "$sample/spells.jsonl" -o one.jsonl --threads 1 || fail "jsonl, 1 thread: exit $?"
group "$sample/spells.jsonl" -o all.jsonl || fail "jsonl, all threads: exit $?"
cmp -s one.jsonl all.jsonl || fail "jsonl output differs between 1 thread and all"
[[ $(wc -l <one.jsonl) == $(wc -l <"$sample/spells.jsonl") ]] || fail "jsonl: not one answer per request"
group "$sample/episodes.csv" -o one --threads 1 || fail "csv, 1 thread: exit $?"
group "$sample/episodes.csv" -o all || fail "csv, all threads: exit $?"
for part in episodes spells errors; do
  cmp -s "one.$part.csv" "all.$part.csv" || fail "csv $part file differs between 1 thread and all"
done

# Every row carries its mode and spell key as the extract has them, every error names the
# extract column it is about (holding the value it reports), and the summary's spells add up.
group "$sample/episodes.csv" -o keyed --summary keyed.summary.json || fail "csv with summary: exit $?"
group "$sample/spells.jsonl" --output-format csv -o keyed-jsonl --summary keyed-jsonl.summary.json ||
  fail "jsonl with summary: exit $?"
python3 - "$sample/episodes.csv" keyed keyed-jsonl <<'PY' || fail "rows, columns or counts are wrong"
import csv, json, sys
extract, prefix, jsonl_prefix = sys.argv[1:]
with open(extract, newline="") as f:
    reader = csv.reader(f)
    header = next(reader)
    by_line = {}
    for row in reader:
        by_line[reader.line_num] = dict(zip(header, row))
problems = []
def check_rows(part):
    rows = list(csv.DictReader(open(f"{prefix}.{part}.csv", newline="")))
    for r in rows:
        source = by_line.get(int(r["Line"]))
        if source is None or r["Mode"] != "APC" or any(
                r[k] != source[k] for k in ("PROCODET", "PROVSPNO")):
            problems.append(f"{part} row without its key or mode: {r}")
    return rows
check_rows("episodes")
for e in check_rows("errors"):
    source = by_line[int(e["Line"])]
    if e["Column"] not in header:
        problems.append(f"error without a column of the header: {e}")
    elif e["Value"] and source[e["Column"]] != e["Value"]:
        problems.append(f"error whose column does not hold its value: {e}")
for p, mode_of_hidden in ((prefix, None), (jsonl_prefix, "NAC")):
    s = json.load(open(f"{p}.summary.json"))
    spells = list(csv.DictReader(open(f"{p}.spells.csv", newline="")))
    grouped = [r for r in spells if r["Success"] == "true"]
    hidden = [r for r in spells if r["SpellOutput"] == "hidden"]
    without = [r for r in grouped if not r["DominantServiceLine"]]
    if s["GroupedSpells"] + s["FailedSpells"] + s["SpellsWithoutSpellResult"] != s["Spells"]:
        problems.append(f"{p}: grouped, failed and hidden spells do not add up to {s['Spells']}")
    if (s["Spells"], s["GroupedSpells"], s["SpellsWithoutSpellResult"],
            s["SpellsWithoutServiceLine"]) != (len(spells), len(grouped), len(hidden), len(without)):
        problems.append(f"{p}: the summary's spell counts disagree with the spell file")
    if any(r["Success"] != "" or r["Mode"] != mode_of_hidden for r in hidden):
        problems.append(f"{p}: a hidden spell shows a success flag or another mode")
    if not grouped or not without:
        problems.append(f"{p}: the sample should have grouped spells with and without a service line")
if json.load(open(f"{jsonl_prefix}.summary.json"))["SpellsWithoutSpellResult"] == 0:
    problems.append("the requests' NAC spells are not counted as hidden")
s = json.load(open(f"{prefix}.summary.json"))
if sum(d["Count"] for d in s["DominantServiceLines"]) + s["SpellsWithoutServiceLine"] != s["GroupedSpells"]:
    problems.append("the extract's dominant service lines and the spells without one do not add up")
print("\n".join(problems[:20]))
sys.exit(1 if problems else 0)
PY
# The dry run of --normalise-codes counts the failed episodes that normalising then fixes.
group "$sample/episodes.csv" -o normalised --normalise-codes --summary normalised.summary.json ||
  fail "csv normalised: exit $?"
python3 - keyed.summary.json normalised.summary.json <<'PY' || fail "the --normalise-codes hint is off"
import json, sys
plain, normalised = (json.load(open(p)) for p in sys.argv[1:])
fixable, fixed = plain["EpisodesFixableByNormalising"], plain["FailedEpisodes"] - normalised["FailedEpisodes"]
print(f"{fixable} failed episodes fixable by normalising, {fixed} fixed")
sys.exit(0 if 0 < fixable == fixed and normalised["EpisodesFixableByNormalising"] == 0 else 1)
PY

# The extract holds the APC spells of the requests: each of its episodes must be grouped as the
# same episode of the matching request.
group "$sample/spells.jsonl" --output-format csv -o via-jsonl || fail "jsonl to csv: exit $?"
python3 - via-jsonl.episodes.csv one.episodes.csv <<'PY' || fail "the csv and jsonl routes disagree"
import csv, sys
def load(path):
    return {(r["SpellId"], r["EpisodeId"]): r for r in csv.DictReader(open(path, newline=""))}
jsonl, extract = load(sys.argv[1]), load(sys.argv[2])
# The extract's PROCODET is the raw key column, by which a provider left blank or NA starts a
# spell of its own; the requests' is the first episode's item.
bad = [key for key, row in extract.items()
       if key not in jsonl or any(row[c] != jsonl[key][c] for c in row
                                  if c not in ("Record", "Line", "PROCODET"))]
print(f"{len(extract)} extract episodes compared, {len(bad)} differ")
sys.exit(1 if bad or not extract else 0)
PY

# Bad lines among good ones: every line answered, in place, and the run says so.
awk '{ print } NR % 50 == 0 { print "{\"Group\":\"APC\",\"Spell\":"; print "" }' \
  "$sample/spells.jsonl" >with-bad.jsonl
group with-bad.jsonl -o with-bad.out.jsonl
status=$?
[[ $status == 1 ]] || fail "bad lines gave exit $status, wanted 1"
[[ $(wc -l <with-bad.out.jsonl) == $(wc -l <with-bad.jsonl) ]] || fail "bad lines: not one answer per line"
# The good lines' answers are unchanged by the bad ones around them.
cmp -s <(awk 'NR % 52 != 51 && NR % 52 != 0' with-bad.out.jsonl) one.jsonl ||
  fail "bad lines changed the answers to the good ones"

# The sample set ships its manifest: the build's encrypted files are the set it signs off, and
# the records the plug-in reads must be the ones it lists.
grep -q "^set          KTL sample reference set, .*: verified against its manifest$" check.txt ||
  fail "ktl check does not verify the sample set against its manifest"
group "$sample/spells.jsonl" -o signed.jsonl --summary signed.json || fail "signed-off sample: exit $?"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["Reference"]; sys.exit(r["Manifest"] != "verified" or r["Name"] != "KTL sample reference set")' signed.json ||
  fail "the summary JSON does not name the verified sample set"
cp -r "$ref" recounted
python3 - recounted/MANIFEST.json <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["Files"][1]["Records"] += 1  # Lists.csv.enc
json.dump(manifest, open(sys.argv[1], "w"), indent=2)
PY
"$ktl" check recounted >recounted.txt 2>&1
status=$?
[[ $status == 2 ]] || fail "a manifest with another record count gave exit $status, wanted 2"
grep -q "^  Lists.csv.enc: [0-9]* records loaded where the manifest says" recounted.txt ||
  fail "another record count is not named: $(cat recounted.txt)"
# --key-file wins over a key in the environment.
printf 'WRONGWRONGWRONG!' >wrong.key
KTL_REFERENCE_KEY='WRONGWRONGWRONG!' "$ktl" group --ref "$ref" --quiet --key-file "$sample/sample.key" \
  "$sample/spells.jsonl" -o keyed.jsonl || fail "--key-file did not win over KTL_REFERENCE_KEY: exit $?"
cmp -s keyed.jsonl one.jsonl || fail "the run with --key-file gave other answers"
# A wrong key is said briefly, and no key is ever shown.
"$ktl" group --ref "$ref" --quiet --key-file wrong.key "$sample/spells.jsonl" -o wrong.jsonl 2>wrong.txt
status=$?
[[ $status == 2 ]] || fail "a wrong key gave exit $status, wanted 2"
grep -q "key is probably wrong" wrong.txt || fail "a wrong key is not called probably wrong"
[[ $(wc -l <wrong.txt) -le 2 ]] || fail "a wrong key takes $(wc -l <wrong.txt) lines to report"
grep -q -e WRONGWRONG -e "$(cat "$sample/sample.key")" wrong.txt && fail "a key was printed"
[[ ! -e wrong.jsonl ]] || fail "a failed preparation left an output"

finish sample

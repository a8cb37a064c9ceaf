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
source "$here/report_helpers.sh"
group() { "$ktl" group --plugin "$plugin" --ref ref --quiet "$@"; }

# Help and usage.
for command in info schema check group explain impact; do
  expect_status 0 "$command --help" -- "$ktl" "$command" --help
  grep -q "usage: ktl $command" out.txt || fail "$command --help shows no usage"
  grep -q "else the installed one in ../lib" out.txt ||
    fail "$command --help does not say where else the plug-in is looked for"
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
# A FIFO in a reference file's place is not opened, which would wait for a writer for ever.
mkfifo partref/Lists.csv.enc
expect_status 2 "a FIFO as a reference file" -- timeout 20 "$ktl" group --plugin "$plugin" --ref partref in.jsonl
grep -q "lacks Lists.csv.enc (not a regular file)" err.txt || fail "a FIFO is not named as such"
timeout 20 "$ktl" check partref --plugin "$plugin" >out.txt 2>&1
grep -q "Lists.csv.enc  *not a regular file" out.txt || fail "check does not show the FIFO: $(cat out.txt)"
cp ref/ValidationLists.csv.enc validation.saved
echo FAIL >ref/ValidationLists.csv.enc
expect_status 2 "check, failing preparation" -- "$ktl" check ref --plugin "$plugin"
expect_status 2 "group, failing preparation" -- group in.jsonl
grep -q "preparing the plug-in" err.txt || fail "a failed preparation is not reported"
mv validation.saved ref/ValidationLists.csv.enc
# The private copy of the reference files that ktl prepares from goes on a termination signal.
mkdir -p signal-tmp
KTL_FAKE_PREPARE_SECONDS=20 TMPDIR=$PWD/signal-tmp "$ktl" check ref --plugin "$plugin" >/dev/null 2>&1 &
preparing=$!
for _ in $(seq 200); do [[ -n $(ls -A signal-tmp) ]] && break; sleep 0.05; done
[[ -n $(ls -A signal-tmp) ]] || fail "no private copy of the reference files while preparing"
kill -TERM "$preparing"
wait "$preparing"
[[ -z $(ls -A signal-tmp) ]] || fail "a signal left the private copy: $(ls -R signal-tmp)"
expect_status 2 "missing key file" -- group --key-file no-such.key in.jsonl
echo '{"Group":"APC","Spell":{"Id":"1","Episodes":[]}}' >one.json
expect_status 2 "explain with a plug-in without CS_ProcessTrace" -- \
  "$ktl" explain --plugin "$plugin" --ref ref one.json
grep -q "does not export CS_ProcessTrace" err.txt || fail "explain does not say the plug-in cannot trace"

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
# Line numbers differ between the two inputs, and requests have no columns for an error to
# name; everything else must agree.
python3 - via-jsonl via-csv <<'PY' || fail "the csv and jsonl routes disagree"
import csv, sys
for part in ("episodes", "spells", "errors"):
    rows = [list(csv.DictReader(open(f"{prefix}.{part}.csv", newline=""))) for prefix in sys.argv[1:]]
    for row in rows[0] + rows[1]:
        del row["Line"]
        row.pop("Column", None)
    if rows[0] != rows[1] or not rows[0]:
        sys.exit(f"the {part} files differ")
PY
grep -q '"Spells": 3000' s-csv.json || fail "the summary does not count 3000 spells"
expect_status 0 "normalised" -- group good.csv -o norm --normalise-codes --summary s-norm.json
python3 - s-norm.json <<'PY' || fail "normalisation is not counted in the summary"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["NormalisedCodes"]["Diagnosis"] > 0 and s["NormalisedCodes"]["Procedure"] > 0, s["NormalisedCodes"]
PY

# A signed-off folder: verified against its manifest before preparation, named in the summary.
mkdir -p signed && cp ref/*.enc signed/
entries=""
for f in ValidationLists Lists RuleDefs TriggerAndRulesToHrg ServiceLineToNPoC ServiceLineToOutputCode; do
  file=signed/$f.csv.enc
  entries+="${entries:+,}$(printf '{"Name":"%s","Bytes":%d,"Sha256":"%s","Records":1}' "$f.csv.enc" \
    "$(wc -c <"$file")" "$(sha256sum "$file" | cut -d' ' -f1)")"
done
printf '{"Format":1,"Name":"Fake set","Version":"3.1","MadeAt":"2026-12-24T06:00:00Z","Files":[%s]}\n' \
  "$entries" >signed/MANIFEST.json
expect_status 0 "check, signed-off folder" -- "$ktl" check signed --plugin "$plugin"
grep -qx "set          Fake set, version 3.1, made 2026-12-24T06:00:00Z: verified against its manifest" \
  out.txt || fail "check does not show the verified set"
grep -qx "set          unverified: the folder has no manifest (MANIFEST.json)" <("$ktl" check ref --plugin "$plugin") ||
  fail "check does not say that a folder without a manifest is unverified"
expect_status 0 "group, signed-off folder" -- "$ktl" group --plugin "$plugin" --ref signed good.jsonl \
  -o signed.jsonl --summary s-signed.json
grep -q "^  set          Fake set, version 3.1, made .*: verified against its manifest$" err.txt ||
  fail "the summary text does not name the verified set"
expect_status 0 "group --no-verify" -- group --no-verify good.jsonl -o nv.jsonl --summary s-nv.json
python3 - s-signed.json s-jsonl.json <<'PY' || fail "the summary's reference set fields are wrong"
import json, sys
signed, plain = (json.load(open(p))["Reference"] for p in sys.argv[1:])
assert (signed["Manifest"], signed["Name"], signed["Version"], signed["MadeAt"]) == \
    ("verified", "Fake set", "3.1", "2026-12-24T06:00:00Z"), signed
assert (plain["Manifest"], plain["Name"], plain["Version"], plain["MadeAt"]) == \
    ("absent", None, None, None), plain
PY
# Each kind of difference is refused before preparation, naming the file; --no-verify goes on
# and says so.
for change in size hash missing extra manifest; do
  rm -rf differs d.jsonl && cp -r signed differs
  case $change in
    size) echo more >>differs/Lists.csv.enc; want="Lists.csv.enc: 11 bytes where the manifest says 6" ;;
    hash) echo Lisxs >differs/Lists.csv.enc; want="Lists.csv.enc: SHA-256 [0-9a-f]\{64\} where the manifest says" ;;
    missing) rm differs/RuleDefs.csv.enc; want="RuleDefs.csv.enc: missing; the manifest lists it" ;;
    extra) echo x >differs/Lists2.csv.enc; want="Lists2.csv.enc: not listed in the manifest" ;;
    manifest) sed -i 's/"Format":1/"Format":2/' differs/MANIFEST.json; want="is of format 2" ;;
  esac
  expect_status 2 "check, $change differs" -- "$ktl" check differs --plugin "$plugin"
  grep -q "^  $want\|$want" err.txt || { fail "check, $change differs: no message \"$want\""; cat err.txt >&2; }
  ! grep -q "preparation" out.txt || fail "check, $change differs: the plug-in was prepared"
  if [[ $change != missing ]]; then
    expect_status 2 "group, $change differs" -- "$ktl" group --plugin "$plugin" --ref differs --quiet good.jsonl -o d.jsonl
    [[ ! -e d.jsonl ]] || fail "group, $change differs: wrote output"
    expect_status 0 "group --no-verify, $change differs" -- "$ktl" group --plugin "$plugin" --ref differs \
      --no-verify good.jsonl -o d.jsonl --summary s-d.json
    grep -q "^  set          .*not verified (--no-verify)$" err.txt || fail "--no-verify is not in the summary"
    grep -q '"Manifest": "skipped"' s-d.json || fail "--no-verify is not in the summary JSON"
  fi
done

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
# A name that leads through links to a pipe is written as a pipe.
group good.jsonl -o /dev/stdout | cat >via-dev-stdout.jsonl
cmp -s via-dev-stdout.jsonl direct.jsonl || fail "-o /dev/stdout into a pipe differs from file output"

# The input's kind comes from its first line: an extract piped in or under an upper-case name,
# and requests under an extract's name, are each read as what they are.
cat good.csv | group -o piped-csv || fail "an extract on standard input: exit $?"
cp good.csv GOOD.CSV && group GOOD.CSV || fail "GOOD.CSV: exit $?"
for part in episodes spells errors; do
  cmp -s "piped-csv.$part.csv" "via-csv.$part.csv" || fail "a piped extract's $part file differs"
  cmp -s "GOOD.$part.csv" "via-csv.$part.csv" || fail "GOOD.CSV's $part file differs"
done
cp good.jsonl requests.csv && group requests.csv -o requests.jsonl || fail "requests.csv: exit $?"
cmp -s requests.jsonl direct.jsonl || fail "requests named .csv were not read as requests"
expect_status 0 "--format still wins" -- group good.csv --format csv -o forced

# Mistakes in an extract's column map or header are refused with what to do about them.
printf '@spell-key = PROCODET, PROVSPNO\nAgee = STARTAGE\n' >agee.map
printf '@spell-key = PROCODET, PROVSPNO\nDiagnosis = DIAG_01\n' >shape.map
sed '1s/DIAG_0\{0,1\}\([0-9]*\)/DIAG\1/g' good.csv >diag-names.csv
while IFS='|' read -r want message args; do
  read -ra argv <<<"$args"
  expect_status "$want" "$args" -- group "${argv[@]}"
  [[ -z $message ]] || grep -qF -- "$message" err.txt || fail "$args: no \"$message\" in: $(cat err.txt)"
done <<'CASES'
2|which no mode of the plug-in takes; did you mean Age|good.csv -o m1 --column-map agee.map
2|but it is a list: write Diagnosis[] = COLUMN|good.csv -o m2 --column-map shape.map
2|none of the columns of Diagnosis[] (DIAG_01..DIAG_20)|diag-names.csv -o m3
0||diag-names.csv -o m4 --allow-missing-columns
CASES
# Notes about missing columns name the items of the mode grouped alone.
"$ktl" group --plugin "$plugin" --ref ref good.csv -o apc-notes 2>err.txt
grep -q "note:" err.txt && fail "an APC run notes columns: $(grep note: err.txt)"
"$ktl" group --plugin "$plugin" --ref ref good.csv -o nac-notes --mode NAC 2>err.txt &&
  fail "a NAC run without its single items' columns is not refused"
grep -q "no column for the items ATTENDED (ATTENDED), REFSOURC (REFSOURC) of NAC" err.txt ||
  fail "the NAC refusal does not name the items: $(cat err.txt)"
"$ktl" group --plugin "$plugin" --ref ref good.csv -o nac-notes --mode nac \
  --allow-missing-columns 2>err.txt
grep -q "note: the extract has no column ATTENDED, REFSOURC;" err.txt ||
  fail "a NAC run does not note its missing columns: $(cat err.txt)"

# The default thread count is the CPUs the process may use.
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
  taskset -c 0 "$ktl" group --plugin "$plugin" --ref ref --quiet good.jsonl -o one-cpu.jsonl \
    --summary s-one-cpu.json || fail "a run on one CPU: exit $?"
  grep -q '"Threads": 1,' s-one-cpu.json || fail "a run on one CPU did not default to one thread"
fi

# A run that dies leaves no output under its final name.
KTL_FAKE_ABORT_AT=500 group good.csv -o crashed >/dev/null 2>&1
for part in episodes spells errors; do
  [[ ! -e "crashed.$part.csv" ]] || fail "a crashed run left crashed.$part.csv"
done
KTL_FAKE_ABORT_AT=500 group good.jsonl -o crashed.jsonl >/dev/null 2>&1
[[ ! -e crashed.jsonl ]] || fail "a crashed run left crashed.jsonl"
expect_status 2 "output onto input" -- group good.jsonl -o good.jsonl

# No output may be written over anything the run reads, by whatever name or redirect. Each
# trick is refused with exit 2 and leaves its file as it was.
cp good.jsonl victim.jsonl
printf '0123456789abcdef' >victim.key
"$ktl" group --print-column-map | grep -v '^#' >victim.map
cp -r ref victimref
ln -s victim.jsonl hop2 && ln -s hop2 hop1
before=$(cat victim.jsonl victim.key victim.map victimref/* | sha1sum)
refused() {  # refused DESCRIPTION -- COMMAND...: exit 2, and no victim changed
  local what=$1
  shift 2
  "$@" >refused-out.txt 2>err.txt </dev/null
  local got=$?
  [[ $got == 2 ]] || { fail "$what: exit $got, wanted 2"; cat err.txt >&2; }
  [[ $(cat victim.jsonl victim.key victim.map victimref/* | sha1sum) == "$before" ]] ||
    fail "$what: an input was changed"
}
refused "stdin is the output" -- sh -c "'$ktl' group --plugin '$plugin' --ref ref --quiet - -o victim.jsonl <victim.jsonl"
refused "stdout appends to the input" -- sh -c "'$ktl' group --plugin '$plugin' --ref ref --quiet victim.jsonl -o - >>victim.jsonl"
refused "stdout is standard input's file" -- sh -c "'$ktl' group --plugin '$plugin' --ref ref --quiet <victim.jsonl >>victim.jsonl"
refused "summary to stdout onto the input" -- sh -c "'$ktl' group --plugin '$plugin' --ref ref --quiet victim.jsonl -o x.jsonl --summary - >>victim.jsonl"
refused "output through a chain of links" -- group victim.jsonl -o hop1
refused "output onto the key file" -- group good.jsonl -o victim.key --key-file victim.key
refused "output onto the key file of the environment" -- env KTL_REFERENCE_KEY_FILE=victim.key "$ktl" group --plugin "$plugin" --ref ref --quiet good.jsonl -o victim.key
refused "output onto the column map" -- group good.csv --column-map victim.map --output-format jsonl -o victim.map
refused "output onto a reference file" -- "$ktl" group --plugin "$plugin" --ref victimref --quiet good.jsonl -o victimref/Lists.csv.enc
refused "summary onto a reference file" -- "$ktl" group --plugin "$plugin" --ref victimref --quiet good.jsonl -o x.jsonl --summary victimref/RuleDefs.csv.enc
[[ -L hop1 && -L hop2 ]] || fail "a refused run replaced a link"
grep -q "is the reference file" err.txt || fail "the refusal does not name the reference file"

# Two runs on one output at once: every output whole, and one run's answers, never a mix.
python3 "$here/make_activity.py" 1500 11 other.jsonl other.csv
group good.csv -o want-good
group other.csv -o want-other
group good.jsonl -o want-good.jsonl
group other.jsonl -o want-other.jsonl
for round in 1 2 3; do
  group good.csv -o race --threads 2 & first=$!
  group other.csv -o race --threads 2 & second=$!
  wait $first || fail "race $round: the first csv run failed"
  wait $second || fail "race $round: the second csv run failed"
  whole=
  for run in good other; do
    same=yes
    for part in episodes spells errors; do
      cmp -s "race.$part.csv" "want-$run.$part.csv" || same=no
    done
    [[ $same == yes ]] && whole=$run
  done
  [[ -n $whole ]] || fail "race $round: the csv set is not one run's answers"
  group good.jsonl -o race.jsonl & first=$!
  group other.jsonl -o race.jsonl & second=$!
  wait $first && wait $second || fail "race $round: a jsonl run failed"
  cmp -s race.jsonl want-good.jsonl || cmp -s race.jsonl want-other.jsonl ||
    fail "race $round: race.jsonl is not one run's answers"
done
ls | grep -E '^race.*\.(partial|previous)-' && fail "finished runs left temporary files"

# A link planted at the old fixed temporary name is never written through.
echo "keep me" >planted-victim.txt
ln -s planted-victim.txt planted.jsonl.partial
group good.jsonl -o planted.jsonl || fail "a planted link made the run fail"
[[ $(cat planted-victim.txt) == "keep me" ]] || fail "the run wrote through a planted link"
cmp -s planted.jsonl want-good.jsonl || fail "the run beside a planted link wrote the wrong answers"

# An interrupted run removes its temporary files and keeps the earlier output.
for sig in INT TERM HUP; do
  cp want-good.jsonl interrupted.jsonl
  # A background job of a script starts with SIGINT ignored: restore its default first.
  KTL_FAKE_JITTER=1 python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$ktl" group --plugin "$plugin" --ref ref --quiet \
    good.jsonl -o interrupted.jsonl --threads 1 &
  pid=$!
  for _ in $(seq 50); do ls | grep -q 'interrupted.jsonl.partial-' && break; sleep 0.02; done
  kill -s "$sig" $pid
  wait $pid
  got=$?
  [[ $got -gt 128 ]] || fail "SIG$sig: the run ended with $got, not by the signal"
  ls | grep -q 'interrupted.jsonl.partial-' && fail "SIG$sig left a temporary file"
  cmp -s interrupted.jsonl want-good.jsonl || fail "SIG$sig changed the earlier output"
done

# A summary that cannot be written fails the run before any output is put in place.
if [[ -w /dev/full ]]; then
  cp want-good.jsonl kept-summary.jsonl
  expect_status 2 "summary onto a full disk" -- group good.jsonl -o kept-summary.jsonl --summary /dev/full
  cmp -s kept-summary.jsonl want-good.jsonl || fail "an unwritable summary still replaced the output"
  sums=$(cat want-good.*.csv | sha1sum)
  expect_status 2 "csv, summary onto a full disk" -- group other.csv -o want-good --summary /dev/full
  [[ $(cat want-good.*.csv | sha1sum) == "$sums" ]] || fail "an unwritable summary replaced a csv output"
fi

# The summary counts the bytes read, also from a pipe, which has no size.
cat good.jsonl | group - -o counted.jsonl --summary counted.json
python3 - counted.json good.jsonl <<'PY' || fail "the summary's input bytes are not the bytes read"
import json, os, sys
s = json.load(open(sys.argv[1]))
def find(node):
    if isinstance(node, dict):
        if "Bytes" in node: return node["Bytes"]
        for v in node.values():
            r = find(v)
            if r is not None: return r
    return None
assert find(s) == os.path.getsize(sys.argv[2]), (find(s), os.path.getsize(sys.argv[2]))
PY

# ktl report's page never replaces its summary, redirected or not.
cp counted.json victim-summary.json
kept=$(sha1sum <victim-summary.json)
"$ktl" report victim-summary.json -o - >>victim-summary.json 2>err.txt
status=$?
[[ $status == 2 ]] || fail "ktl report onto its summary through stdout: exit $status, wanted 2"
[[ $(sha1sum <victim-summary.json) == "$kept" ]] || fail "ktl report changed its summary"

# Numeric options say their range, and a folder as the key file says it is a folder.
expect_status 2 "huge buffer" -- group good.jsonl -o x.jsonl --buffer-size 1000000000000
grep -q "from 1 to 1073741824" err.txt || fail "--buffer-size does not state its range"
expect_status 2 "folder as key file" -- group good.jsonl -o x.jsonl --key-file ref
grep -q "is a folder" err.txt || fail "a folder as the key file is not called a folder"
mkfifo key.fifo
expect_status 2 "FIFO as key file" -- timeout 10 "$ktl" group --plugin "$plugin" --ref ref --quiet good.jsonl -o x.jsonl --key-file key.fifo
grep -q "not a regular file" err.txt || fail "a FIFO as the key file is not refused by its kind"

finish end-to-end

#!/usr/bin/env bash
# What ktl trusts and what it writes, with the real plug-in on the small hand-made reference
# set: the plug-in groups with the bytes that were verified even while a file of the folder is
# being replaced, no writer overwrites what it reads, and a folder that does not load is said so.
# Usage: trust_test.sh KTL KTL_REF PLAIN_REFERENCE_DIR KEY_FILE WORKDIR
set -uo pipefail
ktl=$1
ktl_ref=$2
plain=$3
key=$4
work=$5
rm -rf "$work"
mkdir -p "$work/tmp"
cd "$work"
unset KTL_REFERENCE_KEY KTL_REFERENCE_KEY_FILE
# Private copies of reference folders go here, so that the test sees that none is left.
export TMPDIR=$work/tmp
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

# Two sets that differ in one rule, with the same records: "R5" needs 7 instead of 6, so the
# spell sum6 has the service line S5 under the signed-off set and none under the other.
cp -r "$plain" new-plain
sed -i 's/^R5,SumListValues,Diagnosis,1,10,6,Weights$/R5,SumListValues,Diagnosis,1,10,7,Weights/' \
  new-plain/RuleDefs.csv
"$ktl_ref" --key-file "$key" pack --name trust --version 1 "$plain" signed >/dev/null ||
  fail "packing the signed-off set"
"$ktl_ref" --key-file "$key" pack new-plain other >/dev/null || fail "packing the other set"
base='"PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300"'
echo "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"sum6\",\"Episodes\":[{\"Id\":\"E1\",$base,\"Diagnosis\":[\"D5\",\"D5\"]}]}}" >in.jsonl

# --- The manifest race: RuleDefs.csv.enc is swapped between its two versions (each put in place
# by an atomic rename) while ktl prepares, again and again. A run may refuse the folder (exit
# 2), but a run that exits 0 groups with the signed-off bytes and records their fingerprint.
expect_status 0 "group with the signed-off set" -- "$ktl" group --ref signed --key-file "$key" \
  --quiet in.jsonl -o calm.jsonl --summary calm.json
grep -q '"DominantServiceLine":"S5"' calm.jsonl || fail "the signed-off set does not give S5"
fingerprint=$(tr -d ' \n' <calm.json | grep -o '"Fingerprint":"sha1:[0-9a-f]*"')
[[ -n $fingerprint ]] || fail "the summary has no fingerprint: $(head -c 300 calm.json)"
cp -r signed race
cp signed/RuleDefs.csv.enc same.enc
cp other/RuleDefs.csv.enc swapped.enc
touch swapping
(
  while [[ -e swapping ]]; do
    cp swapped.enc race/swap.tmp && mv -f race/swap.tmp race/RuleDefs.csv.enc
    cp same.enc race/swap.tmp && mv -f race/swap.tmp race/RuleDefs.csv.enc
  done
) &
swapper=$!
used=0 refused=0
for run in $(seq 1 200); do
  rm -f race.jsonl race.json
  "$ktl" group --ref race --key-file "$key" --quiet in.jsonl -o race.jsonl --summary race.json \
    >/dev/null 2>race-err.txt
  rc=$?
  if [[ $rc == 0 ]]; then
    used=$((used + 1))
    grep -q '"DominantServiceLine":"S5"' race.jsonl ||
      fail "run $run exited 0 with the other file's answers: $(cat race.jsonl)"
    tr -d ' \n' <race.json | grep -q "$fingerprint" || fail "run $run recorded another fingerprint"
    tr -d ' \n' <race.json | grep -q '"Manifest":"verified"' ||
      fail "run $run is not recorded as verified"
  elif [[ $rc == 2 ]]; then
    refused=$((refused + 1))
  else
    fail "run $run: exit $rc: $(cat race-err.txt)"
  fi
done
rm -f swapping
wait "$swapper"
echo "manifest race: $used runs grouped with the signed-off bytes, $refused refused the folder"
# The plug-in's report names the folder given, never the private copy it read.
mkdir part && cp signed/*.enc part/ && rm part/Lists.csv.enc
expect_status 2 "check of a folder without Lists.csv.enc" -- "$ktl" check part --key-file "$key"
grep -q 'cannot open "part/Lists.csv.enc"' out.txt || fail "check does not name the folder given: $(cat out.txt)"
grep -q "ktl-reference-" out.txt err.txt && fail "check names the private copy"
[[ -z $(ls -A tmp) ]] || fail "private copies left behind: $(ls tmp)"

# --- No writer writes over what it reads: impact's files and report, ktl report, ktl-ref, each
# refused before anything is read, with ktl group's words, and the file left as it was.
refused() {  # refused MESSAGE FILE DESCRIPTION -- COMMAND...: exit 2, MESSAGE said, FILE kept
  local message=$1 file=$2 what=$3
  shift 4
  local before
  before=$(sha1sum <"$file")
  expect_status 2 "$what" -- "$@"
  grep -qF -- "$message" err.txt || fail "$what: not refused with \"$message\": $(cat err.txt)"
  [[ $(sha1sum <"$file") == "$before" ]] || fail "$what: $file was written over"
}
impact=("$ktl" impact --ref signed --ref other --quiet)
cp "$key" k.summary.json
refused "the output k.summary.json is the key file k.summary.json; choose another -o" \
  k.summary.json "impact over its key file" -- "${impact[@]}" --key-file k.summary.json in.jsonl -o k
cp in.jsonl i.spells.csv
refused "the output i.spells.csv is the input; choose another -o" i.spells.csv \
  "impact over its input" -- "${impact[@]}" --key-file "$key" --format jsonl i.spells.csv -o i
printf 'PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,DIAG_02\n' >in.csv
printf 'P1,B2,1,25,1,1,11,300,300,D5,D5\n' >>in.csv
printf '@spell-key = PROCODET, PROVSPNO\nAge = STARTAGE\nDiagnosis[] = DIAG_01, DIAG_02\n' >m.transitions.csv
refused "the output m.transitions.csv is the column map m.transitions.csv" m.transitions.csv \
  "impact over its column map" -- "${impact[@]}" --key-file "$key" --column-map m.transitions.csv \
  in.csv -o m
cp in.csv x.episodes.csv
refused "the output x.episodes.csv is standard input; choose another -o" x.episodes.csv \
  "impact over standard input" -- "${impact[@]}" --key-file "$key" --format csv - -o x <x.episodes.csv
ln -s in.jsonl l.spells.csv
refused "the output l.spells.csv is the input" in.jsonl "impact through a link to its input" -- \
  "${impact[@]}" --key-file "$key" in.jsonl -o l
cp in.jsonl r.report.html
refused "the output r.report.html is the input" r.report.html "impact --report over its input" -- \
  "${impact[@]}" --key-file "$key" --report r.report.html -o r
# A report that cannot be put in place leaves none of the other files: the set is one.
mkdir f.report.html
expect_status 2 "impact --report onto a folder" -- "${impact[@]}" --key-file "$key" --report \
  in.jsonl -o f
ls f.* | grep -qv '^f.report.html$' && fail "impact left part of its set: $(ls f.*)"
expect_status 0 "impact beside its inputs" -- "${impact[@]}" --key-file "$key" --report in.jsonl -o ok
[[ -f ok.report.html && -f ok.summary.json ]] || fail "impact did not write its set"
[[ -z $(ls | grep '\.partial\|\.previous') ]] || fail "temporary files left: $(ls | grep partial)"
refused "the page calm.json is the summary calm.json; choose another -o" calm.json \
  "ktl report over its summary" -- "$ktl" report calm.json -o calm.json
refused "the output same.enc is the key file" same.enc "ktl-ref over its key file" -- \
  "$ktl_ref" --key-file same.enc encrypt "$plain/Lists.csv" same.enc

# --- ktl-ref diff: a folder that does not load or decrypt is exit 2 with the reason, never a
# list of differences; a hostile set's control bytes reach the terminal as symbols.
printf 'WrongKeyText0123' >wrong.key
expect_status 2 "diff with another key" -- "$ktl_ref" --key-file wrong.key diff signed other
grep -q "does not load: .*key is probably wrong" err.txt || fail "diff with another key: $(cat err.txt)"
grep -q "difference" out.txt && fail "diff with another key lists differences"
expect_status 2 "diff with a missing folder" -- "$ktl_ref" --key-file "$key" diff signed nowhere
grep -q "nowhere" err.txt || fail "diff with a missing folder does not name it: $(cat err.txt)"
cp -r "$plain" hostile-plain
printf 'Weights,X\033[2J\007,1\n' >>hostile-plain/Lists.csv
"$ktl_ref" --key-file "$key" pack hostile-plain hostile >/dev/null || fail "packing the hostile set"
expect_status 1 "diff of a hostile set" -- "$ktl_ref" --key-file "$key" diff signed hostile
grep -q $'\e\|\a' out.txt && fail "diff shows control bytes raw"
grep -q $'X\u241b\\[2J\u2407' out.txt || fail "diff does not show the code's controls as symbols: $(cat -v out.txt)"

# --- A NUL inside an extract's cell is an error in place naming the cell, never a cut value.
printf 'PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,DIAG_02\n' >nul.csv
printf 'P1,B2,1,25,1,1,11,300,300,D5\000JUNK,D5\nP1,B3,1,25,1,1,11,300,300,D5,D5\n' >>nul.csv
expect_status 1 "group of an extract with a NUL in a cell" -- "$ktl" group --ref signed \
  --key-file "$key" --quiet --allow-missing-columns nul.csv -o nul
grep -q "the cell DIAG_01 of the spell's row 1 holds the control byte NUL" nul.errors.csv ||
  fail "the NUL is not named: $(cat nul.errors.csv)"
[[ $(grep -c ',S5$' nul.spells.csv) == 1 ]] || fail "the cut value grouped: $(cat nul.spells.csv)"

# --- The doubtful cases, as decided (docs/trust.md).
# explain on an input it cannot read fails, whatever the input is.
mkdir folder-input
expect_status 2 "explain of a folder" -- "$ktl" explain --ref signed --key-file "$key" folder-input
grep -q "cannot read the request folder-input" err.txt || fail "explain of a folder: $(cat err.txt)"
# A --spell key found twice: the first is explained, with a note naming every line.
{ cat in.csv; tail -n 1 in.csv | sed 's/,B2,/,B3,/'; tail -n 1 in.csv; } >twice.csv
expect_status 0 "explain --spell of a key found twice" -- "$ktl" explain --ref signed \
  --key-file "$key" --spell P1:B2 twice.csv
grep -q "note: the spell key P1:B2 is found 2 times, at lines 2, 4" err.txt ||
  fail "explain --spell does not note the second spell: $(cat err.txt)"
# schema --ref verifies the set as group does; --no-verify prepares anyway.
cp -r signed differs
cp other/RuleDefs.csv.enc differs/RuleDefs.csv.enc
expect_status 2 "schema --ref of a set that differs from its manifest" -- "$ktl" schema \
  --ref differs --key-file "$key"
grep -q "is not the set its manifest signs off" err.txt || fail "schema --ref: $(cat err.txt)"
expect_status 0 "schema --ref --no-verify" -- "$ktl" schema --ref differs --key-file "$key" --no-verify
# Read whole first: grep -q stops at the first match, and ktl writing on would end on SIGPIPE.
impact_help=$("$ktl" impact --help)
grep -q "impact holds every request of INPUT in memory" <<<"$impact_help" ||
  fail "impact's help does not say it holds its input"

# --- Deep JSON from outside is refused, saying why, by every reader: a manifest of 200,000 '['
# (every command that verifies), a summary nested a million deep (ktl report).
cp -r signed deep
python3 -c "import sys; sys.stdout.write('[' * 200000)" >deep/MANIFEST.json
for command in "check deep" "group --ref deep --quiet in.jsonl -o deep.jsonl" \
  "explain --ref deep in.jsonl" "impact --ref deep --ref signed --quiet in.jsonl -o deep"; do
  # shellcheck disable=SC2086
  expect_status 2 "ktl $command with a deep manifest" -- "$ktl" $command --key-file "$key"
  grep -q "cannot be used: it nests deeper than 16 levels" err.txt ||
    fail "ktl $command: $(head -c 300 err.txt)"
done
expect_status 2 "ktl-ref check with a deep manifest" -- "$ktl_ref" --key-file "$key" check deep
grep -q "nests deeper than 16 levels" out.txt err.txt || fail "ktl-ref check: $(head -c 300 err.txt)"
python3 -c "import sys; sys.stdout.write('[' * 1000000)" >deep.json
expect_status 2 "ktl report of a deep summary" -- "$ktl" report deep.json -o deep.html
grep -q "nests deeper than 64 levels" err.txt || fail "ktl report: $(head -c 300 err.txt)"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "trust: all checks passed"

#!/usr/bin/env bash
# ktl-ref diff, ktl impact and ktl explain with the real plug-in on the small hand-made
# reference set and a copy of it in which one rule was edited: the diff names that rule, the
# impact moves exactly the spells the edit concerns, and explain names the deciding rule set.
# Usage: impact_test.sh KTL KTL_REF PLAIN_REFERENCE_DIR KEY_FILE WORKDIR
set -uo pipefail
ktl=$1
ktl_ref=$2
plain=$3
key=$4
work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset KTL_REFERENCE_KEY KTL_REFERENCE_KEY_FILE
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

# The new set: "R5" (SumListValues over "Weights") needs 7 instead of 6.
cp -r "$plain" new-plain
sed -i 's/^R5,SumListValues,Diagnosis,1,10,6,Weights$/R5,SumListValues,Diagnosis,1,10,7,Weights/' \
  new-plain/RuleDefs.csv
"$ktl_ref" --key-file "$key" pack "$plain" old >/dev/null || fail "packing the old set"
"$ktl_ref" --key-file "$key" pack new-plain new >/dev/null || fail "packing the new set"

expect_status 1 "diff of the edited set" -- "$ktl_ref" --key-file "$key" diff old new
grep -qx "rule set changed: R5" out.txt || fail "diff does not name R5"
grep -qx "  + rule 1: SumListValues Diagnosis 1..10 threshold 7 list Weights" out.txt ||
  fail "diff does not show the new rule"
grep -qx "1 difference" out.txt || fail "diff counts other differences: $(cat out.txt)"

base='"PROCODET":"P1","Age":"25","SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300"'
spell() {  # spell ID DIAGNOSES [MORE]
  echo "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"$1\",\"Episodes\":[{\"Id\":\"E1\",$base,${3:-}\"Diagnosis\":[$2]}]}}"
}
{
  spell sum6 '"D5","D5"'              # 3 + 3: S5 under the old set only
  spell sum7 '"D5","D6"'              # 3 + 4: S5 under both
  spell emergency '"D1"' '"ADMIMETH":"21",'  # S0, untouched by the edit
  spell sum9 '"D5","D5","D5"'         # S5 under both
  echo 'not a request'
} >in.jsonl

expect_status 1 "impact with a bad line" -- "$ktl" impact --ref old --ref new --key-file "$key" \
  in.jsonl -o impact
for part in spells.csv transitions.csv episodes.csv service_lines.csv summary.json; do
  [[ -f impact.$part ]] || fail "impact wrote no impact.$part"
done
[[ $(grep -c ',true,' impact.spells.csv) == 1 ]] || fail "impact moved other than one spell"
grep -qx '1,1,APC,P1,sum6,sum6,S5,,true,N5,,true' impact.spells.csv ||
  fail "the spell with weights 6 did not lose S5: $(cat impact.spells.csv)"
grep -qx '2,2,APC,P1,sum7,sum7,S5,S5,false,N5,N5,false' impact.spells.csv || fail "the spell with weights 7 moved"
grep -qx 'S5,,1,true' impact.transitions.csv || fail "no transition S5 -> none"
grep -qx 'S5,S5,2,false' impact.transitions.csv || fail "the unchanged S5 spells are not counted"
[[ $(wc -l <impact.episodes.csv) == 2 ]] || fail "impact lists other episodes than one"
grep -qx '1,1,APC,P1,sum6,sum6,E1,,S5' impact.episodes.csv || fail "the episode's lost S5 is not listed"
grep -q '"DominantServiceLineChanged":1' impact.summary.json || fail "summary: $(cat impact.summary.json)"
grep -q '"NotGrouped":1' impact.summary.json || fail "the bad line is not counted apart"
head -1 impact.transitions.csv | grep -qx 'OldDominantServiceLine,NewDominantServiceLine,Spells,Changed' ||
  fail "transitions.csv's header: $(head -1 impact.transitions.csv)"
sed -n 2p impact.transitions.csv | grep -q ',true$' || fail "the changed pairs do not come first"
grep -qx '1,1,APC,P1,sum6,sum6,E1,S5,lost' impact.service_lines.csv ||
  fail "the long table of service lines: $(cat impact.service_lines.csv)"
grep -q '"Role":"Old","Folder":"old/","Fingerprint":"sha1:' impact.summary.json ||
  fail "the summary does not name the old set"
grep -q '"Tool":{"Name":"ktl","Version":' impact.summary.json || fail "the summary has no ktl version"
grep -q '"Changes":\["rule set changed: R5"' impact.summary.json ||
  fail "the summary does not explain the changed spell: $(cat impact.summary.json)"
grep -q 'ktl explain --ref old --ref new --key-file' impact.summary.json ||
  fail "the summary has no command that explains the changed spell"
expect_status 1 "impact --report" -- "$ktl" impact --ref old --ref new --key-file "$key" --report \
  --quiet in.jsonl -o reported
grep -q "<svg" reported.report.html || fail "the impact report has no chart"
grep -q $'S5\xc2\xa0\xe2\x86\x92\xc2\xa0(none)' reported.report.html || fail "the report does not chart S5 -> none"
# impact --explain KEY: ktl explain's two-set account of the spell KEY, as text and as JSON, from
# JSON lines (the key of spells.csv) and from an extract; no files are written.
mkdir explained && cd explained
for json in "" --json; do
  expect_status 0 "impact --explain $json" -- "$ktl" impact --ref ../old --ref ../new --key-file "$key" \
    ../in.jsonl --explain P1:sum6 $json
  mv out.txt impact.txt
  expect_status 0 "explain of two sets $json" -- "$ktl" explain --ref ../old --ref ../new \
    --key-file "$key" --line 1 ../in.jsonl $json
  cmp -s impact.txt out.txt || fail "impact --explain $json is not explain's account: $(cat impact.txt)"
done
grep -q '"Step":"trigger key K5, row S5, rules R5, rule 1"' impact.txt ||
  fail "impact --explain --json does not name R5: $(cat impact.txt)"
expect_status 0 "impact --explain" -- "$ktl" impact --ref ../old --ref ../new --key-file "$key" \
  ../in.jsonl --explain P1:sum6 -o ignored --report
grep -qx 'spell P1:sum6 (line 1): grouped differently' out.txt || fail "impact --explain: $(cat out.txt)"
grep -q 'rules R5, rule 1 SumListValues Diagnosis \[1..10\] threshold 6 in Weights: held under old, failed under new' out.txt ||
  fail "impact --explain does not name the edited rule: $(cat out.txt)"
[[ -z $(ls | grep -v '\.txt$') ]] || fail "impact --explain wrote files: $(ls)"
expect_status 2 "impact --explain of a missing spell" -- "$ktl" impact --ref ../old --ref ../new \
  --key-file "$key" ../in.jsonl --explain P1:nothing
grep -q 'no spell with the key P1:nothing' err.txt || fail "the missing spell is not told: $(cat err.txt)"
expect_status 2 "impact --json without --explain" -- "$ktl" impact --ref ../old --ref ../new \
  ../in.jsonl -o x --json
cd ..

expect_status 2 "impact with one --ref" -- "$ktl" impact --ref old in.jsonl -o x
expect_status 2 "impact without -o" -- "$ktl" impact --ref old --ref new in.jsonl

# explain: the deciding rule set of a line, from a file, from standard input, from an extract.
expect_status 0 "explain a line" -- "$ktl" explain --ref old --key-file "$key" --line 1 in.jsonl
grep -q "K5: decided S5" out.txt || fail "explain does not show K5 deciding S5"
grep -q "rules R5: held" out.txt || fail "explain does not name the rule set R5"
grep -q "rule 1 SumListValues Diagnosis \[1..10\] threshold 6 in Weights: held" out.txt ||
  fail "explain does not show the rule"
expect_status 0 "explain --brief" -- "$ktl" explain --ref old --key-file "$key" --brief --line 1 in.jsonl
grep -q "K5: decided S5" out.txt || fail "explain --brief hides the deciding key"
grep -q "KG:" out.txt && fail "explain --brief shows a key that gave no service line"
expect_status 0 "explain under the new set" -- "$ktl" explain --ref new --key-file "$key" --line 1 in.jsonl
grep -q "rules R5: failed" out.txt || fail "explain does not show R5 failing under the new set"
sed -n 2p in.jsonl >one.json
expect_status 0 "explain --json" -- "$ktl" explain --ref old --key-file "$key" --json one.json
grep -q '^{"Response":{"Success":true,"Id":"sum7"' out.txt || fail "explain --json: $(head -c 200 out.txt)"
"$ktl" explain --ref old --key-file "$key" --colour never - <one.json >stdin.txt 2>err.txt ||
  fail "explain from standard input"
grep -q "spell sum7 (APC)" stdin.txt || fail "explain from standard input shows no spell"
"$ktl" explain --ref old --key-file "$key" --colour always one.json >colour.txt 2>&1
grep -q $'\x1b\[32m' colour.txt || fail "--colour always shows no colour"
grep -q $'\x1b' stdin.txt && fail "--colour never shows colours"
printf 'PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,DIAG_02\n' >in.csv
printf 'P1,A1,1,25,1,1,21,300,300,D1,\nP1,B2,1,25,1,1,11,300,300,D5,D5\n' >>in.csv
expect_status 0 "explain --spell" -- "$ktl" explain --ref old --key-file "$key" --spell P1:B2 in.csv
grep -q "K5: decided S5" out.txt || fail "explain --spell does not explain the spell P1:B2"
expect_status 0 "explain --spell of two sets" -- "$ktl" explain --ref old --ref new --key-file "$key" \
  --spell P1:B2 in.csv
mv out.txt explained.txt
expect_status 0 "impact --explain of an extract's spell" -- "$ktl" impact --ref old --ref new \
  --key-file "$key" in.csv --explain P1:B2
cmp -s explained.txt out.txt || fail "impact --explain of an extract: $(cat out.txt)"
grep -q 'P1:B2 (line 3): grouped differently' out.txt || fail "the extract's spell is not regrouped"
expect_status 2 "explain a missing spell" -- "$ktl" explain --ref old --key-file "$key" --spell P9:X in.csv
expect_status 2 "explain a missing line" -- "$ktl" explain --ref old --key-file "$key" --line 99 in.jsonl

# explain and impact read an extract as group does: a Latin-1 extract (in its spell key and a
# code) with a quoted field over two lines gives them the requests group sends.
read_opts=(--multiline-fields --input-encoding latin-1)
{
  printf 'PROCODET,PROVSPNO,EPIORDER,STARTAGE,SEX,CLASSPAT,ADMIMETH,MAINSPEF,TRETSPEF,DIAG_01,DIAG_02,OPER_01,NOTE\n'
  printf 'P1,A1,1,25,1,1,21,300,300,D1,,,"a note\nover two lines"\n'
  printf 'P1,B\xe92,1,25,1,1,11,300,300,D5,D\xe9,,plain\n'
  printf 'P1,B\xe92,2,25,1,1,11,300,300,D5,D5,,"caf\xe9\n"\n'
} >latin1.csv
expect_status 0 "group of the Latin-1 extract" -- "$ktl" group --ref old --key-file "$key" --quiet \
  "${read_opts[@]}" --output-format jsonl latin1.csv -o latin1.jsonl
[[ $(wc -l <latin1.jsonl) == 2 ]] || fail "group read other than two spells: $(cat latin1.jsonl)"
grep -q $'"Value":"D\xc3\xa9"' latin1.jsonl || fail "group did not send the code in UTF-8"
record=0
for spell_key in P1:A1 $'P1:B\xc3\xa92'; do
  record=$((record + 1))
  expect_status 0 "explain --spell $spell_key of the Latin-1 extract" -- "$ktl" explain --ref old \
    --key-file "$key" "${read_opts[@]}" --json --spell "$spell_key" latin1.csv
  response=$(sed -e 's/^{"Response"://' -e 's/,"Trace":.*$//' out.txt)
  [[ $response == "$(sed -n "${record}p" latin1.jsonl)" ]] ||
    fail "explain's response to $spell_key is not group's: $response"
done
spell $'B\xe92' '"D5","D5"' >latin1.json
expect_status 0 "explain --json of a Latin-1 request" -- "$ktl" explain --ref old --key-file "$key" \
  --input-encoding latin-1 --json latin1.json
grep -q $'"Id":"B\xc3\xa92"' out.txt || fail "explain did not read the request as Latin-1"
expect_status 0 "impact of the Latin-1 extract" -- "$ktl" impact --ref old --ref new --key-file "$key" \
  "${read_opts[@]}" --quiet latin1.csv -o latin1
grep -q '"Spells":2,"NotGrouped":0' latin1.summary.json ||
  fail "impact did not read the extract as group does: $(cat latin1.summary.json)"
grep -qx $'2,4,APC,P1,B\xc3\xa92,B\xc3\xa92,S5,,true,N5,,true' latin1.spells.csv ||
  fail "impact's second spell: $(cat latin1.spells.csv)"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "impact, diff and explain: all checks passed"

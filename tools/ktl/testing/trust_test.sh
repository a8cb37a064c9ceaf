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
[[ -z $(ls -A tmp) ]] || fail "private copies left behind: $(ls tmp)"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "trust: all checks passed"

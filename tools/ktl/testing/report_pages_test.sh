#!/usr/bin/env bash
# The two pages drawn by the report code, on the bundled sample: the run page of the sample
# extract and the impact page of the sample set against a copy with a list, a priority and a
# rule edited. Each page's numbers are checked against its summary (and the summary against the
# run's files), as written and, when Chromium is there, as Chromium renders them. With SHOTDIR,
# screenshots of both pages at 1440 and 390 px wide go there.
# Usage: report_pages_test.sh KTL KTL_REF REFDIR SAMPLEDIR WORKDIR [SHOTDIR]
set -uo pipefail
ktl=$1
ktl_ref=$2
ref=$3
sample=$4
work=$5
shots=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
chromium=/usr/bin/chromium
source "$here/report_helpers.sh"
start_work "$work" "$sample"
# Short names, as the pages and their pictures show them.
ln -s "$ref" sample-reference
cp "$sample/episodes.csv" episodes.csv
ref=sample-reference

# The edited set: a code out of a list, two priorities and one rule changed.
mkdir edited-plain
cp "$sample"/*.csv edited-plain/
rm -f edited-plain/episodes.csv
sed -i -e 's/^PS_dom,CA01C,855$/PS_dom,CA01C,890/' -e 's/^PS_dom,DG07A,880$/PS_dom,DG07A,850/' \
  -e '/^AGE_CHILD,3,/d' edited-plain/Lists.csv
sed -i 's/^R_CA01C_PROC,DataItemInList,Age,,,,AGE_CHILD$/R_CA01C_PROC,DataItemInList,Age,,,,AGE_INFANT/' \
  edited-plain/RuleDefs.csv
"$ktl_ref" pack --name "KTL sample reference set, edited" --version "2019/20 sample, edited" \
  --made-at 2027-01-01T00:00:00Z edited-plain edited >/dev/null || fail "packing the edited set"

expect_status 0 "the sample extract's run" -- "$ktl" group --ref "$ref" --quiet --output-format csv \
  episodes.csv -o run.csv --summary run.json --report run.html
"$python" "$here/check_report.py" csv run.html run.json "$ref" episodes.csv run.csv APC ||
  fail "the run page's numbers"
expect_status 0 "the impact of the edited set" -- "$ktl" impact --ref "$ref" --ref edited --report \
  episodes.csv -o impact
"$python" "$here/check_impact_report.py" impact.report.html impact || fail "the impact page's numbers"
grep -q "KTL sample reference set, edited 2019/20 sample, edited" impact.report.html ||
  fail "the impact page does not name the new set"
grep -q "list AGE_CHILD: code removed: 3" impact.report.html ||
  fail "the impact page does not show the list change behind its spells"
grep -q "ktl explain --ref $ref --ref edited" impact.report.html ||
  fail "the impact page has no command that explains a spell under both sets"
expect_status 0 "ktl report of the impact summary" -- "$ktl" report impact.summary.json -o again.html
cmp -s again.html impact.report.html || fail "ktl report draws another impact page from its summary"
for page in run.html impact.report.html; do
  grep -q '<meta name="viewport" content="width=device-width, initial-scale=1">' "$page" ||
    fail "$page has no viewport"
done

if [[ ! -x $chromium ]] || ! "$python" -c "import PIL" 2>/dev/null; then
  echo "Chromium checks skipped: needs Debian's chromium and python3-pil (scripts/setup.sh --all)"
  finish "report page"
fi
browse() {  # browse PAGE OPTION...
  local page=$1
  shift
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local sandbox=()
  ((EUID == 0)) && sandbox=(--no-sandbox)
  timeout 120 "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    "${sandbox[@]}" --user-data-dir="$profile" "$@" "file://$work/$page" 2>>chromium.log
}
browse run.html --dump-dom >run-dom.html || fail "chromium --dump-dom of the run page"
"$python" "$here/check_report.py" csv run-dom.html run.json "$ref" episodes.csv run.csv APC ||
  fail "the rendered run page's numbers"
browse impact.report.html --dump-dom >impact-dom.html || fail "chromium --dump-dom of the impact page"
"$python" "$here/check_impact_report.py" impact-dom.html impact || fail "the rendered impact page"

if [[ -n $shots ]]; then
  mkdir -p "$shots"
  for page in run:run.html impact:impact.report.html; do
    for size in 1440,2400 390,3600; do
      out="$shots/${page%%:*}-report-${size%%,*}.png"
      browse "${page#*:}" --window-size="$size" --hide-scrollbars --screenshot="$out" >/dev/null ||
        fail "a screenshot of ${page#*:} at ${size%%,*} px"
      # The top of the page, white rows at the bottom cut, in few colours to keep the file small.
      "$python" - "$out" <<'PY' || fail "trimming $out"
import sys
from PIL import Image, ImageChops
image = Image.open(sys.argv[1]).convert("RGB")
box = ImageChops.difference(image, Image.new("RGB", image.size, (255, 255, 255))).getbbox()
if box:
    image = image.crop((0, 0, image.size[0], min(image.size[1], box[3] + 24)))
image.quantize(colors=64).save(sys.argv[1], optimize=True)
PY
    done
  done
fi
finish "report page"

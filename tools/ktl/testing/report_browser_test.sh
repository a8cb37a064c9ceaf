#!/usr/bin/env bash
# Renders the sample run's report in headless Chromium: the rendered DOM holds the same numbers
# as the summary and the outputs, a hostile page's DOM holds no element made from a value, and
# the screenshot is a picture, not a blank page.
# Usage: report_browser_test.sh KTL REFDIR SAMPLEDIR WORKDIR   (exit 77: skipped)
set -uo pipefail
ktl=$1
ref=$2
sample=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
chromium=/usr/bin/chromium
if [[ ! -x $chromium ]] || ! "$python" -c "import PIL" 2>/dev/null; then
  echo "skipped: needs Debian's chromium and python3-pil (scripts/setup.sh --all)"
  exit 77
fi
source "$here/report_helpers.sh"
start_work "$work" "$sample"

# Each run gets a profile of its own; the sandbox cannot start as root.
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

"$ktl" group --ref "$ref" --quiet "$sample/spells.jsonl" -o spells.jsonl --summary spells.json \
  --report spells.html || fail "the sample run: exit $?"
browse spells.html --dump-dom >dom.html || fail "chromium --dump-dom: exit $?"
"$python" "$here/check_report.py" jsonl dom.html spells.json "$ref" "$sample/spells.jsonl" \
  spells.jsonl || fail "the rendered DOM's numbers"

printf '%s\n' '{"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"01","Diagnosis":["<script>document.title=1</script><img src=x onerror=alert(1)>"]}]}}' \
  >hostile.jsonl
"$ktl" group --ref "$ref" --quiet hostile.jsonl -o hostile.out.jsonl --report hostile.html ||
  fail "the hostile run: exit $?"
browse hostile.html --dump-dom >hostile-dom.html || fail "chromium --dump-dom (hostile): exit $?"
"$python" - hostile-dom.html <<'PY' || fail "a hostile value became markup in the browser"
import sys
dom = open(sys.argv[1], encoding="utf-8").read()
assert "<img" not in dom and "<script" not in dom, "an element made from a value"
assert "&lt;script&gt;document.title=1&lt;/script&gt;&lt;img src=x" in dom, "the value is not shown"
assert "<title>Run report: hostile.jsonl</title>" in dom, "the title changed"
PY

browse spells.html --window-size=1000,1400 --hide-scrollbars --screenshot="$work/shot.png" \
  >/dev/null || fail "chromium --screenshot: exit $?"
"$python" - shot.png <<'PY' || fail "the screenshot looks blank"
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
colours = image.getcolors(maxcolors=1 << 20) or []
width, height = image.size
white = sum(n for n, c in colours if min(c) >= 245)
inked = 1 - white / (width * height)
bars = sum(n for n, c in colours if c == (0x2F, 0x6D, 0xB5))  # the charts' bar colour
print(f"screenshot {width}x{height}: {len(colours)} colours, {inked:.1%} not white, {bars} bar pixels")
assert width >= 900 and height >= 1000, "a small screenshot"
assert len(colours) >= 16, "too few colours: nothing drawn"
assert inked >= 0.03, "almost all white"
assert bars >= 500, "no chart bars drawn"
PY
((failures == 0)) || echo "chromium's messages: $work/chromium.log" >&2
finish browser

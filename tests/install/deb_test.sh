#!/usr/bin/env bash
# Tests the Debian package as a user gets it:
#   - dpkg-deb -c lists exactly the files (and links) of EXPECTED, nothing more;
#   - the control data names its computed dependencies and ships shlibs and the ldconfig
#     trigger; lintian reports no error (its warnings are printed);
#   - unpacked with dpkg-deb -x into a temporary root, its ktl groups the sample there and its
#     ktl-ref checks it, with LD_LIBRARY_PATH pointing only into that root; its Python package,
#     imported with only that root on the paths, finds the plug-in through the system loader
#     and groups the sample as ktl does, by itself and on local Dask workers.
# Usage: deb_test.sh DEB EXPECTED
set -uo pipefail
deb=$(realpath "$1")
expected=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktl1920-deb.XXXXXX")
trap '((failed == 0)) && rm -rf "$work" || echo "kept $work" >&2' EXIT
cd "$work"

# --- Contents and control data ---
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "");
                                       sub(/^\.\//, ""); print }' | LC_ALL=C sort >contents.txt
if diff -u "$expected" contents.txt >contents.diff; then
  pass "the package holds exactly the $(wc -l <contents.txt) files listed"
else
  fail "the package's files differ from $expected (- expected, + found):"
  cat contents.diff >&2
fi
[[ $(dpkg-deb -f "$deb" Package) == ktl1920 && $(dpkg-deb -f "$deb" Architecture) == amd64 ]] &&
  pass "package ktl1920, architecture amd64" || fail "wrong package name or architecture"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libc6 (>="* && $depends == *"libstdc++6 (>="* ]] &&
  pass "dependencies computed: $depends" || fail "dependencies not computed: '$depends'"
dpkg-deb -e "$deb" control
grep -qx 'libktl1920 1 ktl1920 (>= [0-9.]*)' control/shlibs && pass "shlibs names libktl1920.so.1" ||
  fail "shlibs: $(cat control/shlibs 2>&1)"
grep -qx 'activate-noawait ldconfig' control/triggers && pass "the ldconfig trigger is shipped" ||
  fail "no ldconfig trigger"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >lintian.txt 2>&1
  status=$?
  grep '^[EW]:' lintian.txt | sort -u
  ((status == 0)) && ! grep -q '^E:' lintian.txt && pass "lintian reports no error" ||
    fail "lintian reports errors (exit $status)"
else
  fail "lintian is not installed (scripts/setup.sh --all)"
fi

# --- Unpacked into a root of its own ---
root=$work/root
dpkg-deb -x "$deb" "$root"
libdir=$(dirname "$(find "$root" -name libktl1920.so.1 | head -n 1)")
sample=$root/usr/share/ktl1920/sample
run() {
  env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH="$libdir" KTL_REFERENCE_KEY_FILE="$sample/sample.key" \
    "$@"
}
info=$(run "$root/usr/bin/ktl" info 2>&1)
grep -qx "library *$root/.*libktl1920\.so\.1" <<<"$info" &&
  pass "the unpacked ktl finds the unpacked library" || fail "ktl info in the unpacked root: $info"
check "the unpacked ktl-ref checks the unpacked sample" run "$root/usr/bin/ktl-ref" check "$sample/"
check "the unpacked ktl groups the unpacked sample" \
  run "$root/usr/bin/ktl" group --ref "$sample/" --quiet "$sample/spells.jsonl" -o grouped.jsonl
[[ -f grouped.jsonl && $(wc -l <grouped.jsonl) == $(wc -l <"$sample/spells.jsonl") ]] &&
  grep -q '"DominantServiceLine"' grouped.jsonl && pass "one answer per request" ||
  fail "the unpacked ktl did not answer every request"
check "and groups the unpacked extract" \
  run "$root/usr/bin/ktl" group --ref "$sample/" --quiet "$sample/episodes.csv" -o grouped

# --- The Python package as installed: only the root on the paths ---
# PYTHONPATH names the root's module folder and LD_LIBRARY_PATH its library folder, so that
# Plugin() without a path finds libktl1920.so.1 as the system loader would once installed.
pythondir=$(dirname "$(dirname "$(find "$root" -path '*/ktl1920/__init__.py' | head -n 1)")")
runpy() {
  run env PYTHONPATH="$pythondir" PYTHONNOUSERSITE=1 python3 "$@"
}
check "the unpacked Python package groups the unpacked extract as ktl does" \
  runpy - "$root" "$sample" <<'PY'
import sys
import pandas as pd
import ktl1920
root, sample = sys.argv[1], sys.argv[2]
assert ktl1920.__file__.startswith(root), ktl1920.__file__
plugin = ktl1920.Plugin()
assert plugin.path == "libktl1920.so.1", plugin.path
plugin.prepare(sample)
frame = pd.read_csv(sample + "/episodes.csv", dtype=str, keep_default_na=False)
texts, summary = plugin.group_episodes_text(frame, threads=2)
for text, part in zip(texts, ["episodes", "spells", "errors"]):
    with open("grouped.%s.csv" % part, "rb") as f:
        assert text == f.read(), part + " differs from ktl's"
PY
check "python3 -m ktl1920 group --local 2 groups it as ktl does" \
  runpy -m ktl1920 group --local 2 --quiet --ref "$sample/" "$sample/episodes.csv" -o dask
for part in episodes spells errors; do
  cmp -s "dask.$part.csv" "grouped.$part.csv" && pass "its $part file is ktl's" ||
    fail "python3 -m ktl1920 group: $part differs from ktl's"
done

finish

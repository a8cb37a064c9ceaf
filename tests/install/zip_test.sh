#!/usr/bin/env bash
# Tests the Windows zip as a user gets it:
#   - it holds exactly the files of EXPECTED, in one top folder;
#   - its DLL's export table is the one the Windows tests check (tests/windows), and the DLL
#     and programs import only DLLs that Windows ships;
#   - unpacked into a temporary folder, its ktl.exe groups its sample under Wine from that
#     folder alone, with the same bytes as the Linux ktl gives on the same sample.
# Usage: zip_test.sh ZIP EXPECTED LINUX_KTL   (WINEPREFIX: a Wine prefix to use; made when new)
set -uo pipefail
zip=$(realpath "$1")
expected=$(realpath "$2")
linux_ktl=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
windows_tests=$(cd "$here/../windows" && pwd)
. "$here/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktl1920-zip.XXXXXX")
trap '((failed == 0)) && rm -rf "$work" || echo "kept $work" >&2' EXIT
cd "$work"

# --- Contents ---
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort >contents.txt
sed "s#^#$top/#" "$expected" | LC_ALL=C sort >expected.txt
if diff -u expected.txt contents.txt >contents.diff; then
  pass "the zip holds exactly the $(wc -l <contents.txt) files listed, in $top/"
else
  fail "the zip's files differ from $expected (- expected, + found):"
  cat contents.diff >&2
fi
unzip -q "$zip" -d unpacked
folder=$work/unpacked/$top

# --- The DLL's tables ---
objdump=$(command -v x86_64-w64-mingw32-objdump)
if [[ -n "$objdump" ]]; then
  check "the DLL exports what the Windows tests expect" "$windows_tests/check_pe_tables.sh" \
    exports "$objdump" "$folder/ktl1920.dll" "$windows_tests/ktl1920_exports.txt"
  check "the DLL and programs import only Windows' own DLLs" "$windows_tests/check_pe_tables.sh" \
    imports "$objdump" "$folder/ktl1920.dll" "$folder/ktl.exe" "$folder/ktl-ref.exe"
else
  fail "x86_64-w64-mingw32-objdump is not installed (scripts/setup.sh --all)"
fi

# --- ktl.exe under Wine, from the unpacked folder ---
wine=$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null)
if [[ -z "$wine" ]]; then
  fail "Wine is not installed (scripts/setup.sh --all)"
  finish
  exit 1
fi
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "making the Wine prefix $WINEPREFIX (the first time takes a while)"
  timeout 600 "$wine" wineboot -i >wineboot.log 2>&1 || { cat wineboot.log >&2; fail "wineboot -i"; }
fi
cd "$folder"
wine_run() { timeout 600 "$wine" "$@"; }
info=$(wine_run ktl.exe info 2>&1 | tr -d '\r')
grep -qi "^library .*$top\\\\ktl1920\\.dll$" <<<"$info" && pass "ktl.exe loads the DLL beside it" ||
  fail "ktl.exe info: $info"
check "ktl-ref.exe checks the sample" wine_run ktl-ref.exe --key-file 'sample\sample.key' check 'sample\'
check "ktl.exe groups the sample" wine_run ktl.exe group --ref 'sample\' --key-file 'sample\sample.key' \
  --quiet 'sample\spells.jsonl' -o grouped.jsonl
cd "$work"
check "the Linux ktl groups the same sample" "$linux_ktl" group --ref "$folder/sample/" \
  --key-file "$folder/sample/sample.key" --quiet "$folder/sample/spells.jsonl" -o linux.jsonl
expect_same "ktl.exe's answers are the Linux ktl's, byte for byte" linux.jsonl "$folder/grouped.jsonl"

finish

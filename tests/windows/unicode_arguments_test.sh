#!/usr/bin/env bash
# ktl.exe and ktl-ref.exe take their arguments as UTF-16, and hand the names on as UTF-8, so a
# folder whose name the ANSI code page cannot spell can be named: the plug-in is loaded from
# one, the sample set checked and prepared there, and an extract there grouped into outputs
# there, exactly as from plain folders.
# Usage: unicode_arguments_test.sh WINE KTL_EXE KTL_REF_EXE DLL SAMPLE_DIR KEY EXTRACT WORKDIR
set -uo pipefail
wine=$1 ktl=$2 ktl_ref=$3 dll=$4 sample=$5 key=$6 extract=$7 work=$8
rm -rf "$work"
folder="$work/参考 Ωé"
mkdir -p "$folder/ref" "$work/plain"
cp "$dll" "$extract" "$folder/"
cp "$sample"/*.enc "$sample"/MANIFEST.json "$folder/ref/"
winpath() { echo "Z:${1//\//\\}"; }
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
out=$("$wine" "$ktl" info --plugin "$(winpath "$folder/$(basename "$dll")")" 2>&1) ||
  fail "ktl.exe info from $folder: $out"
grep -q "参考 Ωé" <<<"$out" || fail "the library's folder is not named: $out"
out=$("$wine" "$ktl_ref" check "$(winpath "$folder/ref")" --key-file "$(winpath "$key")" 2>&1) ||
  fail "ktl-ref.exe check in $folder: $out"
"$wine" "$ktl" group --plugin "$(winpath "$dll")" --ref "$(winpath "$folder/ref")" \
  --key-file "$(winpath "$key")" --quiet "$(winpath "$folder/$(basename "$extract")")" \
  -o "$(winpath "$folder/out")" || fail "ktl.exe group in $folder"
"$wine" "$ktl" group --plugin "$(winpath "$dll")" --ref "$(winpath "$sample")" \
  --key-file "$(winpath "$key")" --quiet "$(winpath "$extract")" -o "$(winpath "$work/plain/out")" ||
  fail "ktl.exe group in a plain folder"
for part in episodes spells errors; do
  cmp -s "$folder/out.$part.csv" "$work/plain/out.$part.csv" ||
    fail "$part differs between the two folders"
done
((status == 0)) && echo "ok: ktl.exe and ktl-ref.exe take names outside the ANSI code page"
exit $status

#!/usr/bin/env bash
# ktl.exe and ktl-ref.exe take their arguments as UTF-16, so a file in a folder whose name the
# ANSI code page cannot spell can be named: the plug-in is loaded from one, and an extract
# there is grouped (the outputs beside the work folder) exactly as from a plain folder.
# Usage: unicode_arguments_test.sh WINE KTL_EXE DLL SAMPLE_DIR KEY EXTRACT WORKDIR
set -uo pipefail
wine=$1 ktl=$2 dll=$3 sample=$4 key=$5 extract=$6 work=$7
rm -rf "$work"
folder="$work/参考 Ωé"
mkdir -p "$folder"
cp "$dll" "$extract" "$folder/"
winpath() { echo "Z:${1//\//\\}"; }
status=0
out=$("$wine" "$ktl" info --plugin "$(winpath "$folder/$(basename "$dll")")" 2>&1) ||
  { echo "FAIL: ktl.exe info from $folder: $out" >&2; status=1; }
grep -q "参考 Ωé" <<<"$out" || { echo "FAIL: the library's folder is not named: $out" >&2; status=1; }
for from in "$folder" "$(dirname "$extract")"; do
  name=$([[ $from == "$folder" ]] && echo there || echo plain)
  "$wine" "$ktl" group --plugin "$(winpath "$dll")" --ref "$sample" --key-file "$(winpath "$key")" \
    --quiet "$(winpath "$from/$(basename "$extract")")" -o "$(winpath "$work/$name")" ||
    { echo "FAIL: ktl.exe group of the extract in $from" >&2; status=1; }
done
for part in episodes spells errors; do
  cmp -s "$work/there.$part.csv" "$work/plain.$part.csv" ||
    { echo "FAIL: $part differs between the two folders" >&2; status=1; }
done
((status == 0)) && echo "ok: ktl.exe takes file names outside the ANSI code page"
exit $status

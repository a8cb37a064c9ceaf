#!/usr/bin/env bash
# same_pack.sh LINUX_KTL_REF KEY_FILE PLAIN_DIR PACKED_DIR
# Packs PLAIN_DIR with the Linux ktl-ref and fails unless every file is byte for byte the one
# in PACKED_DIR (packed by ktl-ref.exe under Wine).
set -uo pipefail
ktl_ref=${1:?linux ktl-ref}
key=${2:?key file}
plain=${3:?plain folder}
packed=${4:?packed folder}

if [[ ! -x "$ktl_ref" ]]; then
  echo "FAIL: the Linux build's ktl-ref is missing at $ktl_ref:" \
       "build the Linux tree first (scripts/test.sh does), or set KTL_LINUX_BUILD_DIR" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$ktl_ref" --key-file "$key" pack "$plain" "$work" >/dev/null || exit 1

status=0
count=0
for file in "$work"/*.enc; do
  name=$(basename "$file")
  if cmp "$file" "$packed/$name"; then
    count=$((count + 1))
  else
    echo "FAIL: $name differs between the Linux and the Windows ktl-ref" >&2
    status=1
  fi
done
[[ $count -gt 0 || $status -ne 0 ]] || { echo "FAIL: nothing was packed" >&2; exit 1; }
[[ $status -eq 0 ]] && echo "ok: ktl-ref.exe packs the $count files byte for byte as ktl-ref does"
exit $status

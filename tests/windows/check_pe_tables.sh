#!/usr/bin/env bash
# Reads the export and import tables of Windows binaries with objdump -p.
#   check_pe_tables.sh exports OBJDUMP DLL EXPECTED   the DLL exports exactly the names listed
#                                                     in EXPECTED (one a line), nothing more
#   check_pe_tables.sh imports OBJDUMP FILE...        each file imports only DLLs that ship
#                                                     with Windows itself
set -euo pipefail

mode=${1:?mode}
objdump=${2:?objdump}
shift 2

# The DLLs of a bare Windows installation that our binaries may use: the kernel, the C runtime
# (the classic msvcrt, or the universal one and its api-set forwarders) and a few system DLLs.
allowed='^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|user32|advapi32|shell32|ws2_32|bcrypt|ntdll)\.dll$'

case "$mode" in
exports)
  dll=${1:?dll}
  expected=${2:?expected}
  actual=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | LC_ALL=C sort)
  if [[ -z "$actual" ]]; then
    echo "FAIL: $dll has no export name table" >&2
    exit 1
  fi
  if ! diff -u <(LC_ALL=C sort "$expected") <(printf '%s\n' "$actual"); then
    echo "FAIL: the export table of $dll differs from $expected (- expected, + found)" >&2
    exit 1
  fi
  echo "ok: $dll exports exactly the $(printf '%s\n' "$actual" | wc -l) expected names"
  ;;
imports)
  status=0
  for file in "$@"; do
    names=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    bad=$(printf '%s\n' "$names" | grep -viE "$allowed" || true)
    if [[ -n "$bad" ]]; then
      echo "FAIL: $file imports DLLs that Windows does not ship:" $bad >&2
      status=1
    else
      echo "ok: $(basename "$file") imports only" $names
    fi
  done
  exit $status
  ;;
*)
  echo "usage: check_pe_tables.sh exports|imports OBJDUMP ..." >&2
  exit 2
  ;;
esac

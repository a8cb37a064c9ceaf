#!/usr/bin/env bash
# same_output.sh LINUX_PROGRAM WINE_RUN WINDOWS_PROGRAM ARGS...
# Runs the Linux program and, under Wine, the Windows program with the same arguments in the
# same folder, and fails unless both exit alike and write byte for byte the same output.
# Standard error is shown but not compared (Wine may add to it).
set -uo pipefail
linux=${1:?linux program}
wine_run=${2:?wine wrapper}
windows=${3:?windows program}
shift 3

if [[ ! -x "$linux" ]]; then
  echo "FAIL: the Linux build's $(basename "$linux") is missing at $linux:" \
       "build the Linux tree first (scripts/test.sh does), or set KTL_LINUX_BUILD_DIR" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$linux" "$@" >"$work/linux.out" 2>"$work/linux.err"
linux_status=$?
"$wine_run" "$windows" "$@" >"$work/windows.out" 2>"$work/windows.err"
windows_status=$?

status=0
if [[ $linux_status -ne $windows_status ]]; then
  echo "FAIL: exit status $windows_status on Windows, $linux_status on Linux" >&2
  status=1
fi
if ! cmp -s "$work/linux.out" "$work/windows.out"; then
  echo "FAIL: the outputs differ ($(wc -c <"$work/windows.out") bytes on Windows," \
       "$(wc -c <"$work/linux.out") on Linux); first differences (- Linux, + Windows):" >&2
  diff -a -u "$work/linux.out" "$work/windows.out" | head -40 | cat -A | cut -c1-300 >&2
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "-- standard error on Linux:" >&2; head -20 "$work/linux.err" >&2
  echo "-- standard error on Windows:" >&2; head -20 "$work/windows.err" >&2
  exit 1
fi
echo "ok: $(basename "$windows") $* gives the Linux output ($(wc -c <"$work/linux.out") bytes, exit status $linux_status)"

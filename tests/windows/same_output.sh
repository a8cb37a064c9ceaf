#!/usr/bin/env bash
# same_output.sh [--plugin-path] LINUX_PROGRAM WINE_RUN WINDOWS_PROGRAM ARGS...
# Runs the Linux program and, under Wine, the Windows program with the same arguments, each in
# a fresh empty folder, and fails unless both exit alike and write byte for byte the same
# standard output and the same files. Standard error is shown but not compared (Wine may add
# to it). Paths among ARGS should be absolute; relative ones name files in that folder.
# --plugin-path: the output names the plug-in's own file (.../libktl1920.so, X:\...\ktl1920.dll),
# the one text that must differ; that path alone is replaced by <plug-in> before comparing.
set -uo pipefail
mask_plugin=false
if [[ "${1:-}" == "--plugin-path" ]]; then
  mask_plugin=true
  shift
fi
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
mkdir "$work/linux" "$work/windows"

(cd "$work/linux" && "$linux" "$@" >"$work/linux.out" 2>"$work/linux.err")
linux_status=$?
(cd "$work/windows" && "$wine_run" "$windows" "$@" >"$work/windows.out" 2>"$work/windows.err")
windows_status=$?
if $mask_plugin; then
  for side in linux windows; do
    sed -E -i 's#(/[^ ()]*/libktl1920\.so|[A-Za-z]:\\[^ ()]*\\ktl1920\.dll)#<plug-in>#g' "$work/$side.out"
  done
  grep -q '<plug-in>' "$work/linux.out" || { echo "FAIL: the output names no plug-in path" >&2; exit 1; }
fi

status=0
if [[ $linux_status -ne $windows_status ]]; then
  echo "FAIL: exit status $windows_status on Windows, $linux_status on Linux" >&2
  status=1
fi
compare() {
  local what=$1 linux_file=$2 windows_file=$3
  if [[ ! -f "$windows_file" ]]; then
    echo "FAIL: $what was written on Linux only" >&2
    status=1
  elif ! cmp -s "$linux_file" "$windows_file"; then
    echo "FAIL: $what differs ($(wc -c <"$windows_file") bytes on Windows," \
         "$(wc -c <"$linux_file") on Linux); first differences (- Linux, + Windows):" >&2
    diff -a -u "$linux_file" "$windows_file" | head -40 | cat -A | cut -c1-300 >&2
    status=1
  fi
}
compare "standard output" "$work/linux.out" "$work/windows.out"
files=0
while IFS= read -r -d '' file; do
  name=${file#"$work/linux/"}
  compare "the file $name" "$file" "$work/windows/$name"
  files=$((files + 1))
done < <(find "$work/linux" -type f -print0)
if [[ $(find "$work/windows" -type f | wc -l) -ne $files ]]; then
  echo "FAIL: Windows wrote other files than Linux:" $(cd "$work/windows" && find . -type f) >&2
  status=1
fi

if [[ $status -ne 0 ]]; then
  echo "-- standard error on Linux:" >&2; head -20 "$work/linux.err" >&2
  echo "-- standard error on Windows:" >&2; head -20 "$work/windows.err" >&2
  exit 1
fi
echo "ok: $(basename "$windows") $* gives the Linux output" \
     "($(wc -c <"$work/linux.out") bytes and $files files, exit status $linux_status)"

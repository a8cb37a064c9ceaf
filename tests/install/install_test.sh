#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it from there alone, as a vendor's host
# and an analyst would: nothing of the build or source folder is on any search path.
#   - the library with its so-version links, the header, ktl and ktl-ref, the sample set;
#   - a C host compiled with pkg-config, and a CMake project with find_package(ktl1920), each
#     prepare the installed sample set and group one request as the installed ktl does;
#   - ktl groups the installed sample, ktl-ref checks it; man -l renders both pages.
# Usage: install_test.sh CMAKE CC BUILD_DIR   (the prefix is a temporary folder outside it, kept
# when a check fails)
# Under pipefail a grep that stops at its first match could fail the pipe with SIGPIPE, so the
# checks below let grep read its whole input.
set -uo pipefail
cmake=$1
cc=$2
build=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktl1920-install.XXXXXX")
trap '((failed == 0)) && rm -rf "$work" || echo "kept $work" >&2' EXIT
prefix=$work/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install into $prefix"
  finish
  exit 1
fi
lib=$prefix/lib
[[ -d $lib ]] || lib=$(dirname "$(find "$prefix" -name 'libktl1920.so.1' | head -n 1)")
sample=$prefix/share/ktl1920/sample

# Only what a user of the prefix has: the system's programs, the prefix's library folder.
cd "$work"
export PATH=/usr/local/bin:/usr/bin:/bin
export LD_LIBRARY_PATH=$lib
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH KTL_REFERENCE_KEY
export KTL_REFERENCE_KEY_FILE=$sample/sample.key

# --- The tree ---
[[ $(readlink "$lib/libktl1920.so") == libktl1920.so.1 &&
   $(readlink "$lib/libktl1920.so.1") == libktl1920.so.1.0.0 && -f $lib/libktl1920.so.1.0.0 ]] &&
  pass "libktl1920.so -> libktl1920.so.1 -> libktl1920.so.1.0.0" ||
  fail "the library's links: $(ls -l "$lib" | grep ktl1920)"
readelf -d "$lib/libktl1920.so.1.0.0" | grep 'SONAME.*\[libktl1920\.so\.1\]' > /dev/null &&
  pass "the library's soname is libktl1920.so.1" || fail "the library's soname is not libktl1920.so.1"
for file in include/ktl1920/plugin.h bin/ktl bin/ktl-ref; do
  [[ -f $prefix/$file ]] && pass "$file installed" || fail "$file not installed"
done
[[ -z $(find "$prefix/bin" -name 'libktl1920*') ]] && pass "no copy of the library beside ktl" ||
  fail "a copy of the library sits in bin/"
check_no_fixed_search_path "$prefix/bin/ktl" "$prefix/bin/ktl-ref" "$lib/libktl1920.so.1.0.0"
# ktl-ref has the reference code built in: it must not need the plug-in.
readelf -d "$prefix/bin/ktl-ref" | grep 'NEEDED.*ktl1920' > /dev/null &&
  fail "ktl-ref links the plug-in" || pass "ktl-ref stands alone"
leaks=$(grep -rlF -e "$build" -e "$(cd "$here/../.." && pwd)" "$lib/cmake" "$lib/pkgconfig")
[[ -z "$leaks" ]] && pass "the CMake and pkg-config files name no build or source folder" ||
  fail "build or source folders named in: $leaks"

# --- The installed ktl on the installed sample ---
check "ktl finds the installed library on its own" \
  bash -c '"$1"/bin/ktl info | grep -qx "library *$2/.*libktl1920.so.1"' _ "$prefix" "$prefix"
check "ktl-ref checks the installed sample set" "$prefix/bin/ktl-ref" check "$sample/"
check "ktl groups the installed requests" \
  "$prefix/bin/ktl" group --ref "$sample/" --quiet "$sample/spells.jsonl" -o grouped.jsonl
[[ -f grouped.jsonl && $(wc -l <grouped.jsonl) == $(wc -l <"$sample/spells.jsonl") ]] &&
  pass "one answer per request" || fail "ktl did not answer every request"
check "ktl groups the installed extract" \
  "$prefix/bin/ktl" group --ref "$sample/" --quiet "$sample/episodes.csv" -o grouped

# --- Hosts built against the prefix ---
# One APC request and the installed ktl's answer to it.
line=$(grep -n -m 1 '"Group":"APC"' "$sample/spells.jsonl" | cut -d: -f1)
sed -n "${line}p" "$sample/spells.jsonl" >request.json
sed -n "${line}p" grouped.jsonl >expected.json
grep -q '"Episodes":\[{' expected.json && pass "the chosen request is grouped" ||
  fail "ktl's answer to the chosen request has no episodes"

flags=$(pkg-config --cflags --libs ktl1920)
if [[ $? == 0 && $flags == *-lktl1920* ]]; then
  pass "pkg-config --cflags --libs ktl1920: $flags"
  # shellcheck disable=SC2086  # the flags are words
  check "a C host compiles with pkg-config's flags" \
    "$cc" -std=c99 -Wall -Werror "$here/install_host.c" $flags -o c_host
  ./c_host "$sample/" request.json >c_host.json 2>c_host.err || fail "c_host: $(cat c_host.err)"
  expect_same "the C host groups the request as ktl does" expected.json c_host.json
  ldd ./c_host | grep "libktl1920.so.1 => $lib/" > /dev/null &&
    pass "the C host loads the prefix's library" ||
    fail "the C host loads another library: $(ldd ./c_host | grep ktl1920)"
else
  fail "pkg-config finds no ktl1920 in $PKG_CONFIG_LIBDIR"
fi

cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc")
check "a CMake project finds ktl1920::ktl1920" \
  "$cmake" -S "$here/cmake_host" -B cmake_host "${cmake_args[@]}"
check "and builds against it" "$cmake" --build cmake_host
./cmake_host/cmake_host "$sample/" request.json >cmake_host.json 2>cmake_host.err ||
  fail "cmake_host: $(cat cmake_host.err)"
expect_same "the CMake host groups the request as ktl does" expected.json cmake_host.json
# The version file: 1.x is what this prefix holds, 2 is not.
check "find_package(ktl1920 2) is refused" bash -c \
  '! "$1" -S "$2" -B "$3" -DKTL1920_VERSION=2 "${@:4}"' _ "$cmake" "$here/cmake_host" \
  cmake_host_v2 "${cmake_args[@]}"

# --- Man pages: rendered, and carrying each command's own usage line ---
man_lines() {
  local tool=$1
  shift
  local command
  for command in "$@"; do "$prefix/bin/$tool" "$command" --help | head -n 1; done
}
mapfile -t ktl_lines < <(man_lines ktl info schema check group)
check_man_page "$prefix/share/man/man1/ktl.1.gz" "${ktl_lines[@]}" "ktl1920/sample/"
mapfile -t ref_lines < <(man_lines ktl-ref encrypt decrypt pack unpack check)
check_man_page "$prefix/share/man/man1/ktl-ref.1.gz" "${ref_lines[@]}"

finish

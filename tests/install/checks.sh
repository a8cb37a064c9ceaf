# Helpers shared by the install and package tests: each check counts as passed or failed, and
# finish prints the count and gives the exit status.
#   . checks.sh; check "what" command...; expect_same "what" FILE_A FILE_B; finish
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }

# Runs the command quietly; its output is shown when it fails.
check() {
  local what=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    pass "$what"
  else
    fail "$what (exit $?): $*"
    printf '%s\n' "$output" | tail -n 20 >&2
  fi
}

expect_same() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1: $2 and $3 differ"
    diff "$2" "$3" | head -n 10 >&2
  fi
}

# The RUNPATH or RPATH of each ELF file, which must be absent or relative to the file itself:
# nothing may point back into the folder the files were built in.
check_no_fixed_search_path() {
  local file path
  for file in "$@"; do
    path=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    if [[ -z "$path" || "$path" == '$ORIGIN'* ]]; then
      pass "$(basename "$file") has no fixed library search path"
    else
      fail "$(basename "$file") searches $path for libraries"
    fi
  done
}

# Renders a man page as man would show it: the page must have its NAME and every line given
# (text that must appear), and groff must not warn about it.
check_man_page() {
  local page=$1
  shift
  local text warnings before=$failed
  if ! text=$(MANWIDTH=100 man --warnings -l "$page" 2>"$page.warnings"); then
    fail "man -l $page failed"
    cat "$page.warnings" >&2
    return
  fi
  warnings=$(cat "$page.warnings")
  [[ -z "$warnings" ]] || fail "groff warns about $page: $warnings"
  grep -q '^NAME' <<<"$text" || fail "$page renders without a NAME section"
  local line
  for line in "$@"; do
    grep -qF -- "$line" <<<"$text" || fail "$page lacks: $line"
  done
  ((failed > before)) || pass "man -l renders $(basename "$page") with what --help says"
}

finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

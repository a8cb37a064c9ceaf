# What ktl's test scripts share; sourced, after they have read their arguments. A fresh work
# folder with the sample key, failures counted by fail(), exit statuses checked by
# expect_status(), and the closing verdict.
failures=0

# start_work WORKDIR SAMPLEDIR: a new empty WORKDIR to work in, with the sample's key.
start_work() {
  rm -rf "$1"
  mkdir -p "$1"
  cd "$1" || exit 1
  export KTL_REFERENCE_KEY_FILE="$2/sample.key"
  unset KTL_REFERENCE_KEY
  failures=0
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_status WANT DESCRIPTION -- COMMAND...: runs COMMAND, its output in out.txt and
# err.txt, and counts a failure unless it exits with WANT.
expect_status() {
  local want=$1 what=$2
  shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  [[ $got == "$want" ]] || { fail "$what: exit $got, wanted $want"; cat err.txt >&2; }
}

# finish WHAT: the verdict on every check made, as the exit status.
finish() {
  if ((failures > 0)); then
    echo "$failures $1 checks failed" >&2
    exit 1
  fi
  echo "all $1 checks passed"
  exit 0
}

#!/usr/bin/env bash
# wine_start.sh WINE PROBE: makes the Wine prefix named by WINEPREFIX on first use, then runs
# PROBE (a trivial Windows program) under Wine. Every Windows test depends on this one: when
# Wine cannot start, it fails and says why, and the Windows tests do not run.
set -uo pipefail
wine=${1:-}
probe=${2:?probe}
: "${WINEPREFIX:?WINEPREFIX must name the prefix directory}"

fail() {
  echo "FAIL: Wine cannot start: $*" >&2
  exit 1
}

[[ -n "$wine" && -x "$wine" ]] ||
  fail "no wine64 program was found when this build was configured (install wine64: scripts/setup.sh --all, then reconfigure)"

wineserver=$(dirname "$wine")/wineserver
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || fail "no wineserver program beside $wine"

# The marker is written once the prefix is complete and its registry saved. wineboot -i also
# completes a prefix that Wine began on its own when a program first ran.
ready="$WINEPREFIX/.ktl-prefix-ready"
if [[ ! -f "$ready" ]]; then
  echo "making the Wine prefix $WINEPREFIX (the first time takes a while)"
  mkdir -p "$WINEPREFIX"
  log="$WINEPREFIX.wineboot.log"
  if ! timeout 600 "$wine" wineboot -i >"$log" 2>&1; then
    cat "$log" >&2
    fail "wineboot -i did not finish (log above)"
  fi
  # The registry reaches the disk when this prefix's wineserver exits.
  timeout 120 "$wineserver" -w || fail "the wineserver of $WINEPREFIX did not exit"
  [[ -f "$WINEPREFIX/system.reg" ]] || { cat "$log" >&2; fail "wineboot -i made no prefix (log above)"; }
  touch "$ready"
fi

out=$(timeout 300 "$wine" "$probe" 2>&1 | tr -d '\r')
[[ "$out" == "wine-ok" ]] || fail "the probe program did not run (it printed: ${out:-nothing})"
echo "ok: Wine runs Windows programs ($("$wine" --version 2>/dev/null))"

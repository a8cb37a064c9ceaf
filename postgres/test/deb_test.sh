#!/usr/bin/env bash
# Tests the package postgresql-15-ktl1920 as a user gets it: its files and control data,
# lintian without errors, and the extension unpacked from it into a throwaway cluster
# (cluster.sh), where it is created and groups the first spell of the sample extract.
# Usage: deb_test.sh DEB PLUGIN REFDIR SAMPLEDIR PG_CONFIG
set -uo pipefail
deb=$(realpath "$1")
plugin=$2
ref=$3
sample=$4
pg_config=$5
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(dpkg-deb -f "$deb" Version)
pkglibdir=$("$pg_config" --pkglibdir)
sharedir=$("$pg_config" --sharedir)
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<EOF
$pkglibdir/ktl1920.so
$sharedir/extension/ktl1920--1.0.sql
$sharedir/extension/ktl1920.control
/usr/share/doc/$(dpkg-deb -f "$deb" Package)/changelog.gz
/usr/share/doc/$(dpkg-deb -f "$deb" Package)/copyright
EOF
)
[[ $contents == "$expected" ]] || fail "the package holds other files: $contents"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"ktl1920 (= $version)"* && $depends == *"postgresql-15"* &&
  $depends == *"libstdc++6 (>="* ]] || fail "dependencies: $depends"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"${TMPDIR:-/tmp}/ktl1920-pg-lintian.txt" 2>&1 ||
    fail "lintian: $(cat "${TMPDIR:-/tmp}/ktl1920-pg-lintian.txt")"
  grep -v "running with root privileges" "${TMPDIR:-/tmp}/ktl1920-pg-lintian.txt" >&2
  rm -f "${TMPDIR:-/tmp}/ktl1920-pg-lintian.txt"
fi

source "$here/cluster.sh"
KTL_PG_DEB=$deb start_cluster "" "$pg_config" "$plugin" "$ref" "$sample/sample.key"
status=$?
((status == 0)) || exit "$status"
load_extract episodes "$sample/episodes.csv" || fail "loading the sample"
out=$(sql -At 2>&1 <<'EOF'
CREATE EXTENSION ktl1920;
SELECT s.spell_id, s.success FROM (
  SELECT ktl1920.spell_request('APC', provspno, jsonb_agg(to_jsonb(e) ORDER BY row_number)) AS r
  FROM episodes e WHERE row_number <= 2 GROUP BY procodet, provspno) q,
  LATERAL ktl1920.spell_rows(q.r, ktl1920."group"(q.r)) s;
EOF
)
[[ $out == "100003|t" ]] || fail "the packaged extension did not group the first spell: $out"
if ((failures > 0)); then
  exit 1
fi
echo "postgres package: all passed"

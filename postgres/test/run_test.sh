#!/usr/bin/env bash
# The extension in a throwaway cluster: initdb into a temporary folder, a Unix socket there and
# no TCP port, the extension installed into a private copy of the server's folders. Groups the
# sample extract loaded with COPY and compares the unnested rows with ktl group's CSV files cell
# for cell, serially and on parallel workers; then bad settings, a wrong key, a missing folder,
# a folder that differs from its manifest and malformed JSON, each an SQL error that leaves the
# session usable; and a role without superuser cannot change the settings. The cluster is
# stopped and removed on every exit. As root, the server runs as nobody.
# Usage: run_test.sh KTL PLUGIN REFDIR SAMPLEDIR CMAKE_BUILD_DIR PG_CONFIG   (exit 77: skipped)
set -uo pipefail
ktl=$1
plugin=$2
ref=$3
sample=$4
build=$(cd "$5" && pwd)
pg_config=$6
here=$(cd "$(dirname "$0")" && pwd)

source "$here/cluster.sh"
start_cluster "$build" "$pg_config" "$plugin" "$ref" "$sample/sample.key"
status=$?
((status == 0)) || exit "$status"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A wrong key, and a copy of the set whose manifest lists another record count.
printf 'WRONGWRONGWRONG!' >"$work/keys/wrong.key"
chmod 600 "$work/keys/wrong.key"
chown "$server_user" "$work/keys/wrong.key"
cp -r "$ref" "$work/recounted"
python3 - "$work/recounted/MANIFEST.json" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["Files"][1]["Records"] += 1
json.dump(manifest, open(sys.argv[1], "w"), indent=2)
PY
chmod -R a+rX "$work/recounted"

# ktl group's answer for the sample extract, to compare against.
if ! "$ktl" group --ref "$ref" --key-file "$sample/sample.key" --quiet "$sample/episodes.csv" \
  -o "$work/ktl"; then
  echo "FAIL: ktl group on the sample extract" >&2
  exit 1
fi

# The extract as a table of text columns in its own order, with the line each row came from.
sql <<EOF || fail "creating the extension"
CREATE EXTENSION ktl1920;
CREATE ROLE analyst LOGIN;
EOF
load_extract episodes "$sample/episodes.csv" || fail "loading the sample with COPY"
sql -c "GRANT SELECT ON episodes TO analyst;" || fail "granting the sample"

# The sample grouped in one statement: a request per spell of episode rows, and its response.
group_sql="CREATE TABLE grouped AS
  WITH spells AS (
    SELECT row_number() OVER (ORDER BY min(row_number)) AS record,
           procodet, provspno,
           array_agg(row_number + 1 ORDER BY row_number) AS lines,
           array_agg(epiorder ORDER BY row_number) AS episode_ids,
           ktl1920.spell_request('APC', provspno,
                                 jsonb_agg(to_jsonb(e) - 'row_number' ORDER BY row_number)) AS request
    FROM episodes e GROUP BY procodet, provspno)
  SELECT *, ktl1920.\"group\"(request) AS response FROM spells;"

# The three CSV files of ktl group, from the grouped table.
unnest_to() {  # unnest_to PREFIX [settings...]
  local prefix=$1
  shift
  sql <<EOF
$*
\copy (SELECT g.record, g.lines[x.ordinality] AS line, g.procodet, g.provspno, x.* FROM grouped g, ktl1920.episode_rows(g.request, g.response) WITH ORDINALITY x ORDER BY g.record, x.ordinality) TO '$prefix.episodes.csv' WITH (FORMAT csv, HEADER true)
\copy (SELECT g.record, g.lines[1] AS line, g.procodet, g.provspno, x.* FROM grouped g, ktl1920.spell_rows(g.request, g.response) WITH ORDINALITY x ORDER BY g.record, x.ordinality) TO '$prefix.spells.csv' WITH (FORMAT csv, HEADER true)
\copy (SELECT g.record, coalesce(g.lines[array_position(g.episode_ids, x.episode_id)], g.lines[1]) AS line, g.procodet, g.provspno, x.* FROM grouped g, ktl1920.error_rows(g.request, g.response) WITH ORDINALITY x ORDER BY g.record, x.ordinality) TO '$prefix.errors.csv' WITH (FORMAT csv, HEADER true)
EOF
}

compare() {  # compare PREFIX: the unnested rows against ktl's files, cell for cell
  python3 - "$work/ktl" "$1" <<'PY'
import csv, re, sys
ktl, sql = sys.argv[1:]
def snake(name):
    name = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    return re.sub(r"(?<=[A-Z])([A-Z])(?=[a-z])", r"_\1", name).lower()
flags = {"spell_success", "success"}
problems = []
for part in ("episodes", "spells", "errors"):
    with open(f"{ktl}.{part}.csv", newline="") as f:
        reader = csv.reader(f)
        names = [snake(n) for n in next(reader)]
        want = [dict(zip(names, row)) for row in reader]
    with open(f"{sql}.{part}.csv", newline="") as f:
        got = list(csv.DictReader(f))
    for row in got:
        for name in flags & row.keys():
            row[name] = {"t": "true", "f": "false", "": ""}[row[name]]
    missing = [n for n in names if got and n not in got[0]]
    if missing:
        problems.append(f"{part}: no column {missing}")
        continue
    if len(got) != len(want):
        problems.append(f"{part}: {len(got)} rows where ktl wrote {len(want)}")
    for i, (w, g) in enumerate(zip(want, got)):
        differ = [f"{n}: {g[n]!r} for {w[n]!r}" for n in names if g[n] != w[n]]
        if differ:
            problems.append(f"{part} row {i + 1}: " + "; ".join(differ))
            if len(problems) > 10:
                break
    print(f"{part}: {len(got)} rows compared")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
}

if sql -c "$group_sql"; then
  unnest_to "$work/out/serial" || fail "unnesting the grouped sample"
  compare "$work/out/serial" || fail "the unnested rows differ from ktl's CSV files"
else
  fail "grouping the sample in one statement"
fi

# On parallel workers: each prepares itself on first use. The grouping runs in the workers of a
# parallel scan of the requests, and with force_parallel_mode every query is run by a worker.
parallel_settings="SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0; SET max_parallel_workers_per_gather = 4;"
plan=$(sql -At <<EOF
$parallel_settings
CREATE TABLE requests AS SELECT record, procodet, provspno, lines, episode_ids, request FROM grouped;
DROP TABLE grouped;
EXPLAIN (ANALYZE, VERBOSE, COSTS OFF)
  CREATE TABLE grouped AS SELECT *, ktl1920."group"(request) AS response FROM requests;
EOF
)
grep -q "Workers Launched: [1-9]" <<<"$plan" || fail "the grouping did not run on parallel workers: $plan"
grep -q "ktl1920.\"group\"" <<<"$plan" || fail "the plan does not show the grouping: $plan"
unnest_to "$work/out/parallel" "$parallel_settings SET force_parallel_mode = on;" ||
  fail "unnesting on parallel workers"
compare "$work/out/parallel" || fail "the rows grouped on parallel workers differ from ktl's"
plan=$(sql -At <<EOF
SET force_parallel_mode = on;
EXPLAIN (ANALYZE, COSTS OFF)
  SELECT x.* FROM grouped g, ktl1920.episode_rows(g.request, g.response) x;
EOF
)
grep -q "Workers Launched: 1" <<<"$plan" || fail "force_parallel_mode did not unnest on a worker: $plan"

# The worked example: spells with their dominant service lines, in one statement.
sql -At >"$work/out/example.txt" <<'EOF' || fail "the worked example"
SELECT s.spell_id || ',' || coalesce(s.dominant_service_line, '')
FROM (SELECT provspno, ktl1920.spell_request('APC', provspno,
                         jsonb_agg(to_jsonb(e) ORDER BY row_number)) AS request
      FROM episodes e GROUP BY procodet, provspno) r,
     LATERAL ktl1920.spell_rows(r.request, ktl1920."group"(r.request)) s
ORDER BY 1;
EOF
python3 - "$work/ktl.spells.csv" "$work/out/example.txt" <<'PY' || fail "the worked example's service lines differ"
import csv, sys
want = sorted(f"{r['SpellId']},{r['DominantServiceLine']}" for r in csv.DictReader(open(sys.argv[1])))
got = open(sys.argv[2]).read().split("\n")[:-1]
sys.exit(0 if sorted(got) == want and want else 1)
PY

# The settings, the schema and the reference set the session prepared with.
sql -At >"$work/out/reference.txt" <<'EOF' || fail "reference() and schema()"
SELECT set_name, manifest, file, records FROM ktl1920.reference() ORDER BY file;
SELECT json_typeof(ktl1920.schema()->'SpellEpisode');
SELECT (ktl1920.explain(request)->'Response')::text = ktl1920."group"(request)::text FROM requests WHERE record = 1;
EOF
grep -q "^KTL sample reference set|verified|Lists.csv.enc|[0-9]" "$work/out/reference.txt" ||
  fail "reference() does not show the verified sample set: $(cat "$work/out/reference.txt")"
[[ $(grep -c "|verified|" "$work/out/reference.txt") == 6 ]] || fail "reference() does not list six files"
grep -qx "object" "$work/out/reference.txt" || fail "schema() has no SpellEpisode object"
grep -qx "t" "$work/out/reference.txt" || fail "explain()'s response is not group()'s"

# Failures: each statement's error, then a grouping in the same session that must still work.
check_error() {  # check_error NAME STATEMENTS PATTERN...: the error names each pattern
  local name=$1 statements=$2
  shift 2
  local out
  out=$(sql -At -v ON_ERROR_STOP=0 2>&1 <<EOF
$statements
RESET ALL;
SELECT 'still usable', count(*) FROM requests r, ktl1920.spell_rows(r.request, ktl1920."group"(r.request)) s WHERE s.success;
EOF
)
  grep -q "ERROR:" <<<"$out" || fail "$name: no SQL error: $out"
  for pattern in "$@"; do
    grep -q -e "$pattern" <<<"$out" || fail "$name: the error does not say \"$pattern\": $out"
  done
  grep -q "still usable" <<<"$out" || fail "$name: the session was not usable after the error: $out"
  grep -qF -e WRONGWRONG -e "$(cat "$sample/sample.key")" <<<"$out" && fail "$name: a key was shown"
}
check_error "relative folder" "SELECT ktl1920.schema() IS NULL; SET ktl1920.reference_folder = 'reference';" \
  'invalid value for parameter "ktl1920.reference_folder"' "not an absolute path"
check_error "missing folder" "SET ktl1920.reference_folder = '/nonexistent/ktl/'; SELECT ktl1920.schema();" \
  "the reference folder /nonexistent/ktl/ cannot be used" "DETAIL:  .*does not exist" "HINT:  .*ktl1920.reference_folder"
check_error "wrong key" "SET ktl1920.key_file = '$work/keys/wrong.key'; SELECT ktl1920.schema();" \
  "could not be prepared with $work/reference/: .*key is probably wrong" "DETAIL:  The plug-in reported: {" \
  "HINT:  The key is probably wrong: .*ktl1920.key_file"
check_error "missing key file" "SET ktl1920.key_file = '$work/keys/none.key'; SELECT ktl1920.schema();" \
  "the key file that ktl1920.key_file names cannot be used" "DETAIL:  the key file $work/keys/none.key does not exist" \
  "HINT:  A superuser sets ktl1920.key_file"
check_error "a folder unlike its manifest" \
  "SET ktl1920.reference_folder = '$work/recounted'; SELECT ktl1920.schema();" \
  "Lists.csv.enc: [0-9]* records loaded where the manifest says"
check_error "plug-in not found" "SET ktl1920.plugin = '$work/lib/none.so'; SELECT ktl1920.schema();" \
  "cannot load the grouping plug-in $work/lib/none.so"
check_error "another plug-in" \
  "SELECT count(*) FROM ktl1920.reference(); SET ktl1920.plugin = '$work/lib/none.so'; SELECT ktl1920.schema();" \
  "ktl1920.plugin changed after this session loaded the plug-in" "HINT:  .*reconnect"
check_error "malformed request" "SELECT ktl1920.\"group\"('{\"Group\":');" \
  'invalid input syntax for type json'
check_error "episodes not an array" "SELECT ktl1920.spell_request('APC', '1', '{\"a\": 1}');" \
  "the episodes are not a JSON array" "HINT:  Pass the episode rows"
check_error "episode with a list" "SELECT ktl1920.spell_request('APC', '1', '[{\"diag_01\": [\"A01\"]}]');" \
  "column DIAG_01 holds an array or an object"
check_error "a response nested too deep" \
  "SELECT count(*) FROM ktl1920.error_rows('{}', ('{\"Success\":true,\"x\":' || repeat('[', 300) || repeat(']', 300) || '}')::json);" \
  "the response nests deeper than 256 levels"
# A request the plug-in cannot read is answered, not an error: ktl's own error row for it.
sql -At >"$work/out/unreadable.txt" <<'EOF' || fail "an unreadable request"
SELECT field, message FROM ktl1920.error_rows('[]', ktl1920."group"('[]'));
SELECT field, value FROM ktl1920.error_rows('{"Group":"APC","Spell":{"Id":"9","Episodes":[]}}', '{}');
SELECT field, message FROM ktl1920.error_rows(('{"x":' || repeat('[', 300) || repeat(']', 300) || '}')::json, '{}');
EOF
grep -q "^INPUT|the request is not a JSON object$" "$work/out/unreadable.txt" ||
  fail "an unreadable request has no INPUT error row: $(cat "$work/out/unreadable.txt")"
grep -q "^INPUT|the request nests deeper than 256 levels$" "$work/out/unreadable.txt" ||
  fail "a request nested too deep has no INPUT error row: $(cat "$work/out/unreadable.txt")"
grep -q "^INPUT|it answered {}$" "$work/out/unreadable.txt" ||
  fail "an empty answer has no INPUT error row: $(cat "$work/out/unreadable.txt")"

# Without superuser: the settings stay as they are, before and after the library is loaded,
# and the key file's name is not shown; grouping with the superuser's settings works.
out=$(psql_as analyst -At -v ON_ERROR_STOP=0 2>&1 <<EOF
SET ktl1920.reference_folder = '$work/recounted/';
SELECT 'placeholder', count(*) FROM ktl1920.reference() WHERE manifest = 'verified';
SET ktl1920.reference_folder = '$work/recounted/';
SET ktl1920.key_file = '$work/keys/wrong.key';
SET ktl1920.plugin = '$work/lib/none.so';
SHOW ktl1920.key_file;
SELECT 'grouped', count(*) FROM episodes e, ktl1920.episode_rows(
  ktl1920.spell_request('APC', e.provspno, jsonb_build_array(to_jsonb(e))),
  ktl1920."group"(ktl1920.spell_request('APC', e.provspno, jsonb_build_array(to_jsonb(e))))) x
WHERE e.row_number = 1;
EOF
)
grep -q "^placeholder|6$" <<<"$out" || fail "a placeholder set without superuser took effect: $out"
[[ $(grep -c 'permission denied to set parameter "ktl1920\.' <<<"$out") -ge 3 ]] ||
  fail "a role without superuser could change a setting: $out"
grep -q "must be superuser" <<<"$out" || fail "SHOW ktl1920.key_file is not refused: $out"
grep -q "$work/keys" <<<"$out" && fail "the key file's name was shown without superuser: $out"
grep -q "^grouped|1$" <<<"$out" || fail "grouping without superuser: $out"

# A preparation that fails for another role: the paths and the report stay in the server's log.
sql -c "ALTER ROLE analyst SET ktl1920.key_file = '$work/keys/none.key';" || fail "a role's setting"
out=$(psql_as analyst -At -v ON_ERROR_STOP=0 -c "SELECT ktl1920.schema();" 2>&1)
grep -q "DETAIL:  The details are in the server's log, for a superuser." <<<"$out" ||
  fail "the detail of a failed preparation was not kept from another role: $out"
grep -q "$work" <<<"$out" && fail "a path was shown to another role: $out"
grep -q "DETAIL:  the key file $work/keys/none.key does not exist" "$log" ||
  fail "the server's log lacks the detail kept from another role"

as_server "$pg/pg_ctl" -D "$data" -m fast -w stop >/dev/null || fail "stopping the server"
if grep -q -e "PANIC" -e "terminated by signal" "$log"; then
  fail "the server log shows a crash: $(grep -e PANIC -e 'terminated by signal' "$log")"
fi
if ((failures > 0)); then
  echo "$failures failures; server log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "postgres extension: all passed"

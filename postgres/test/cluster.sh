# A throwaway cluster with the extension, for the test and the benchmark to source:
# start_cluster BUILD PG_CONFIG PLUGIN REFDIR KEYFILE makes a temporary folder ($work), installs
# the extension into a private copy of the server's folders there, runs initdb (as nobody when
# run as root) and starts the server on a Unix socket in $work/socket with no TCP port, the
# settings pointing at copies of the plug-in, the reference folder ($work/reference/) and the
# key ($work/keys/key, readable by the server's user alone). The cluster is stopped and $work
# removed on exit, however the script ends. With KTL_PG_DEB naming a package of the extension,
# that package is unpacked there instead (BUILD is then unused). sql runs psql as the superuser ktl_admin, psql_as
# ROLE as another role. Returns 77 when the server's programs are missing, 1 on a failure.

cluster_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

stop_cluster() {
  if [[ -n ${data:-} && -f $data/postmaster.pid ]]; then
    as_server "$pg/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1
  fi
  if [[ -n ${work:-} ]]; then rm -rf "$work"; fi
}

start_cluster() {
  local build=$1 pg_config=$2 plugin=$3 ref=$4 key=$5
  bindir=$("$pg_config" --bindir) || return 77
  local program
  for program in initdb pg_ctl postgres psql; do
    if [[ ! -x $bindir/$program ]]; then
      echo "skipped: $bindir/$program is missing (install postgresql-15)"
      return 77
    fi
  done
  # A short path: the socket's full name must fit in 107 bytes, so TMPDIR only when it is short.
  local tmp=${TMPDIR:-}
  if ((${#tmp} > 60)); then
    work=$(TMPDIR='' mktemp -d -t ktlpg.XXXXXX)
  else
    work=$(mktemp -d -t ktlpg.XXXXXX)
  fi
  chmod 755 "$work"
  socket=$work/socket
  data=$work/data
  log=$work/out/server.log
  trap stop_cluster EXIT
  trap "exit 130" INT TERM HUP

  server_user=$(id -un)
  as_server() { "$@"; }
  if [[ $(id -u) == 0 ]]; then
    server_user=nobody
    as_server() { runuser -u nobody -- env -u KTL_REFERENCE_KEY -u KTL_REFERENCE_KEY_FILE "$@"; }
  fi

  # The server finds its share and library folders from where its program lies: copied, it
  # takes the copies, where the extension is installed without touching the system's.
  local root=$work/root sharedir pkglibdir
  sharedir=$("$pg_config" --sharedir)
  pkglibdir=$("$pg_config" --pkglibdir)
  mkdir -p "$root$bindir" "$root$sharedir" "$root$pkglibdir"
  cp "$bindir/postgres" "$bindir/initdb" "$bindir/pg_ctl" "$root$bindir/"
  cp -rs "$sharedir/." "$root$sharedir/"
  cp -rs "$pkglibdir/." "$root$pkglibdir/"
  if [[ -n ${KTL_PG_DEB:-} ]]; then
    if ! dpkg-deb -x "$KTL_PG_DEB" "$root"; then
      echo "FAIL: unpacking $KTL_PG_DEB" >&2
      return 1
    fi
  elif ! make -s -C "$build/postgres" -f "$cluster_here/../Makefile" KTL_BUILD="$build" \
    PG_CONFIG="$pg_config" DESTDIR="$root" install >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: make install of the extension" >&2
    return 1
  fi
  chmod -R a+rX "$root"
  pg=$root$bindir

  # What the server reads, where its user can read it; the key for that user alone.
  mkdir -p "$work/lib" "$work/keys" "$socket" "$work/out" "$data"
  chmod 700 "$data"
  cp "$plugin" "$work/lib/libktl1920.so.1"
  cp -r "$ref" "$work/reference"
  cp "$key" "$work/keys/key"
  chmod 600 "$work/keys/key"
  chown -R "$server_user" "$work/keys" "$socket" "$work/out" "$data"
  chmod -R a+rX "$work/lib" "$work/reference"

  if ! as_server "$pg/initdb" -D "$data" -U ktl_admin --auth=trust --no-sync -E UTF8 \
    --locale=C >"$work/initdb.log" 2>&1; then
    cat "$work/initdb.log" >&2
    echo "FAIL: initdb" >&2
    return 1
  fi
  cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$socket'
port = 54329
fsync = off
max_worker_processes = 8
max_parallel_workers = 4
max_parallel_workers_per_gather = 4
ktl1920.plugin = '$work/lib/libktl1920.so.1'
ktl1920.reference_folder = '$work/reference/'
ktl1920.key_file = '$work/keys/key'
EOF
  if ! as_server "$pg/pg_ctl" -D "$data" -l "$log" -w start >/dev/null; then
    cat "$log" >&2
    echo "FAIL: the server did not start" >&2
    return 1
  fi
}

psql_as() {  # psql_as ROLE psql-arguments...
  local role=$1
  shift
  "$bindir/psql" -X -q -h "$socket" -p 54329 -U "$role" -d postgres -v ON_ERROR_STOP=1 "$@"
}
sql() { psql_as ktl_admin "$@"; }

# The extract's columns, lower-cased, and a table of them as text, with the position of each
# row (from 1, the header's line being 1 before it): load_extract TABLE FILE.
load_extract() {
  local table=$1 file=$2 header columns defs
  header=$(head -1 "$file" | tr -d '\r')
  columns=$(tr 'A-Z' 'a-z' <<<"$header")
  defs=$(sed 's/,/ text, /g; s/$/ text/' <<<"$columns")
  sql <<EOF
CREATE TABLE $table (row_number bigint GENERATED ALWAYS AS IDENTITY, $defs);
\copy $table($columns) FROM '$file' WITH (FORMAT csv, HEADER true)
EOF
}

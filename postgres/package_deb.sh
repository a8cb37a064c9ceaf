#!/usr/bin/env bash
# Builds the Debian package postgresql-15-ktl1920 from a CMake build configured with prefix
# /usr (scripts/package.sh's build/deb): the extension installed by PGXS into a staging root,
# stripped, with its copyright and changelog, depending on the ktl1920 package of the same
# version (the plug-in it loads) and on the server. Prints the package's path.
# Usage: package_deb.sh CMAKE_BUILD_DIR OUTDIR
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
outdir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cache=$build/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
pg_config=$(sed -n 's/^KTL_PG_CONFIG:FILEPATH=//p' "$cache")
maintainer=$(sed -n 's/^KTL_PACKAGE_MAINTAINER:STRING=//p' "$cache")
[[ -n $version && -n $pg_config ]] || {
  echo "package_deb.sh: $build was not configured with the PostgreSQL extension" >&2
  exit 1
}
pg_major=$("$pg_config" --version | sed -n 's/^PostgreSQL \([0-9]*\).*/\1/p')
package=postgresql-$pg_major-ktl1920
architecture=$(dpkg --print-architecture)

stage=$build/postgres/deb-stage
rm -rf "$stage"
make -s -C "$build/postgres" -f "$here/Makefile" KTL_BUILD="$build" PG_CONFIG="$pg_config" \
  DESTDIR="$stage" install
library=$stage$("$pg_config" --pkglibdir)/ktl1920.so
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$library"
chmod 644 "$library"

docs=$stage/usr/share/doc/$package
mkdir -p "$docs"
cp "$here/../cmake/debian/copyright" "$docs/copyright"
cat >"$docs/changelog" <<EOF
$package ($version) unstable; urgency=medium

  * The grouping plug-in as SQL functions for PostgreSQL $pg_major: grouping,
    its trace, the schema, the prepared reference set, requests built from
    episode rows, and the responses unnested into ktl's three tables.

 -- $maintainer  $(date -u -R)
EOF
gzip -9n "$docs/changelog"

# The libraries the extension links, as dpkg-shlibdeps finds them, beside the plug-in's package
# and the server.
shlibs_dir=$build/postgres/deb-shlibs
rm -rf "$shlibs_dir"
mkdir -p "$shlibs_dir/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" \
  >"$shlibs_dir/debian/control"
shlib_depends=$(cd "$shlibs_dir" && dpkg-shlibdeps -O "$library" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
rm -rf "$shlibs_dir"

mkdir -p "$stage/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: ktl1920 (= $version), postgresql-$pg_major, $shlib_depends
Section: database
Priority: optional
Description: grouping plug-in for hospital activity, as PostgreSQL functions
 The PostgreSQL $pg_major extension ktl1920: CREATE EXTENSION ktl1920 gives the
 schema ktl1920, whose functions group spells of episodes with the plug-in of
 the ktl1920 package inside the database, on its parallel workers, build
 requests from episode rows and unnest responses into episode, spell and
 error rows. A superuser names the reference folder and the key file in the
 settings ktl1920.reference_folder and ktl1920.key_file.
EOF
deb=$outdir/${package}_${version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
rm -rf "$stage"
echo "$deb"

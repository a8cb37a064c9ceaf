#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   ktl1920_<version>_amd64.deb   a Release build with prefix /usr (build/deb), by cpack -G DEB
#   postgresql-15-ktl1920_<version>_amd64.deb   the PostgreSQL extension of that build, beside
#                                 it and depending on it (postgres/package_deb.sh)
#   ktl1920-<version>-win64.zip   the MinGW cross build (build/mingw, scripts/build-windows.sh),
#                                 by cpack -G ZIP
#   ktl1920_<version>.tar.gz      the R package's source tarball (r/build_package.sh over
#                                 build/deb), for R CMD INSTALL beside the installed library
#   scripts/package.sh            build both
#   scripts/package.sh --test     and test them (tests/install/deb_test.sh, zip_test.sh,
#                                 postgres/test/deb_test.sh and tests/install/r_package_test.sh)
# Run scripts/setup.sh --all first (dpkg-dev, lintian, unzip, help2man, MinGW-w64 and Wine, R).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KTL_JOBS:-${JOBS:-$(nproc)}}

run_tests=false
case "${1:-}" in
  --test) run_tests=true ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--test]" >&2; exit 2 ;;
esac

echo "== Debian package"
# Debian's hardening flags, as a Debian package build uses them: fortified functions, stack
# protector, read-only relocations bound at start.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DKTL_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DKTL_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build build/deb -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/deb/CMakeCache.txt)
rm -rf build/deb/packages
(cd build/deb && cpack -G DEB)
deb=build/deb/packages/ktl1920_${version}_amd64.deb

pg_deb=""
if [[ -f build/deb/postgres/ktl1920.so ]]; then
  echo "== PostgreSQL extension package"
  pg_deb=$(bash postgres/package_deb.sh build/deb build/deb/packages)
else
  echo "== No PostgreSQL extension package: build/deb has no extension (postgresql-server-dev-15?)"
fi

echo "== Windows zip"
KTL_JOBS=$jobs scripts/build-windows.sh
rm -rf build/mingw/packages
(cd build/mingw && cpack -G ZIP)
zip=build/mingw/packages/ktl1920-${version}-win64.zip

echo "== R source package"
mkdir -p build/packages
rm -f build/packages/ktl1920_*.tar.gz
MAKEFLAGS=-j$jobs r/build_package.sh build/deb build/packages
tarball=$(ls build/packages/ktl1920_*.tar.gz)

cp "$deb" "$zip" $pg_deb build/packages/
echo "packages: build/packages/$(basename "$deb") build/packages/$(basename "$zip") $tarball"
[[ -z $pg_deb ]] || echo "          build/packages/$(basename "$pg_deb")"

if $run_tests; then
  echo "== Testing the Debian package"
  bash tests/install/deb_test.sh "build/packages/$(basename "$deb")" tests/install/deb_contents.txt
  if [[ -n $pg_deb ]]; then
    echo "== Testing the PostgreSQL extension package"
    bash postgres/test/deb_test.sh "build/packages/$(basename "$pg_deb")" \
      build/deb/src/host/libktl1920.so build/deb/sample-reference data/sample \
      "$(sed -n 's/^KTL_PG_CONFIG:FILEPATH=//p' build/deb/CMakeCache.txt)"
  fi
  echo "== Testing the Windows zip"
  # The Windows build's Wine prefix, set up by its tests, saves starting a new one.
  WINEPREFIX=${WINEPREFIX:-$PWD/build/mingw/wineprefix} bash tests/install/zip_test.sh \
    "build/packages/$(basename "$zip")" tests/install/zip_contents.txt build/deb/tools/ktl/ktl
  echo "== Testing the R source package beside the Debian package's library"
  bash tests/install/r_package_test.sh "$tarball" "build/packages/$(basename "$deb")"
fi

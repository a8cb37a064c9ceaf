#!/usr/bin/env bash
# Installs what building and testing need from Debian's packages, skipping what is present.
#   scripts/setup.sh          the Linux build: compiler, CMake, RapidJSON, Boost, GoogleTest,
#                             help2man and man (the man pages and their install test), and
#                             pybind11 with Debian's Python, pandas, Dask and pytest (the package),
#                             zlib and libzstd (compressed extracts) with the zstd program
#   scripts/setup.sh --all    also clang (fuzzing, sanitizers), Google Benchmark, OpenSSL,
#                             MinGW-w64 and Wine (the Windows DLL and its tests), what
#                             scripts/package.sh needs (dpkg-dev, file, lintian, unzip), and
#                             Chromium and python3-pil (the run report rendered and its
#                             screenshot checked), valgrind (bench/ktl_own_instructions.py),
#                             PostgreSQL 15 with its server headers (the extension in
#                             postgres/ and its test, which starts a throwaway cluster itself),
#                             cpp-httplib and openssl (ktl serve and its HTTPS test), Node.js
#                             with npm, which then installs the project's playwright-core
#                             (tools/serve/testing/browser: the workbench's browser test, which
#                             drives Debian's chromium), and R with Rcpp, testthat, knitr,
#                             rmarkdown, data.table and tibble (the R package and its checks,
#                             r/run_tests.sh)
set -euo pipefail

packages=(build-essential cmake pkg-config python3 rapidjson-dev libboost-dev libgtest-dev libgmock-dev
          help2man man-db pybind11-dev python3-dev python3-numpy python3-pandas python3-dask
          python3-distributed python3-pytest python3-tqdm zlib1g-dev libzstd-dev zstd)
if [[ "${1:-}" == "--all" ]]; then
  packages+=(clang libclang-rt-14-dev llvm libbenchmark-dev libssl-dev mingw-w64 wine64 binutils-mingw-w64-x86-64
            dpkg-dev file lintian unzip chromium python3-pil valgrind postgresql-15 postgresql-server-dev-15
            libcpp-httplib-dev openssl r-base-dev r-cran-rcpp r-cran-testthat r-cran-knitr
            r-cran-rmarkdown r-cran-data.table r-cran-tibble)
  # Debian's npm only where no Node.js with npm is installed already (another one conflicts).
  command -v npm >/dev/null || packages+=(nodejs npm)
elif [[ -n "${1:-}" ]]; then
  echo "usage: scripts/setup.sh [--all]" >&2
  exit 2
fi

# With --all: the browser test's playwright-core from the project's lock file, into its own
# folder; playwright-core downloads no browser, the test drives Debian's chromium.
install_node_packages() {
  [[ "$all" == 1 ]] || return 0
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tools/serve/testing/browser"
  [[ -d "$dir/node_modules/playwright-core" ]] && return 0
  echo "setup: npm ci in $dir"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
}
all=0
[[ "${1:-}" == "--all" ]] && all=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: everything needed is installed"
  install_node_packages
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
echo "setup: installing ${missing[*]}"
# The extension's test starts its own cluster: the package's default cluster, which would
# start a server on a TCP port, is not made.
if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
  $sudo mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false" | $sudo tee /etc/postgresql-common/createcluster.d/ktl1920.conf >/dev/null
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
install_node_packages

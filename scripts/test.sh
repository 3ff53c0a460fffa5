#!/usr/bin/env bash
# Sets up, builds and runs every test; the benchmarks are built too, so that
# they cannot rot. Line tables only: failures still name files and lines, and
# the build takes about a quarter less time than with full debug information.
#   BUILD_DIR=DIR (build) scripts/test.sh   CONFIGURE_ONLY=1: configure, no more
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQEL_WERROR=$werror -DQEL_BUILD_BENCH=ON >/dev/null
[ -n "${CONFIGURE_ONLY:-}" ] && exit 0
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

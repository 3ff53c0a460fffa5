#!/usr/bin/env bash
# Builds the fuzz targets with clang 19, AddressSanitizer and UBSan into
# ${FUZZ_BUILD_DIR:-build-fuzz}. -O1 and line tables only: reports still
# name files and lines, and the build takes less time than with -O2 -g.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/setup-fuzz.sh
CXX=clang++-19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DQEL_BUILD_TESTS=OFF -DQEL_FUZZ=ON -DQEL_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz

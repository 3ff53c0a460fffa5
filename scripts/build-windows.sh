#!/usr/bin/env bash
# Cross-builds the tree for Windows x86-64 (mingw-w64 g++, static .exe files):
# installs the cross tools, stages the dependencies for mingw inside the build
# folder (once; again when what they are made from changes), then configures
# and builds with cmake/mingw-w64-x86_64.cmake.
#   JOBS=N BUILD_DIR=DIR scripts/build-windows.sh [cmake --build arguments...]
# BUILD_DIR defaults to build-windows. Nothing is installed outside it but the
# Debian packages. CONFIGURE_ONLY=1 stops before building (scripts/tidy.sh
# reads the compile commands).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

bash scripts/setup.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64

build=${BUILD_DIR:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

stage() {
  local cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
               -DQEL_WIN_DEPS="$deps" -DCMAKE_INSTALL_PREFIX="$deps")
  rm -rf "$deps" "$build/deps-build"
  quietly cmake -S cmake/windows-deps -B "$build/deps-build/libs" "${cross[@]}"
  quietly cmake --build "$build/deps-build/libs" -j "$jobs" --target install
  quietly cmake -S /usr/src/googletest -B "$build/deps-build/googletest" "${cross[@]}"
  quietly cmake --build "$build/deps-build/googletest" -j "$jobs" --target install
}

# What the staged prefix is made from: our files and the Debian packages.
made_from=$( {
  cat "$toolchain" cmake/windows-deps/*
  dpkg-query -W g++-mingw-w64-x86-64-posix libasio-dev libcli11-dev libfmt-dev libspdlog-dev \
    libtomlplusplus-dev googletest
} | sha256sum)
if [ "$(cat "$deps/.made-from" 2>/dev/null)" != "$made_from" ]; then
  echo "build-windows: staging the dependencies in $deps" >&2
  stage
  echo "$made_from" >"$deps/.made-from"
fi

# Line tables only: crash addresses still name files and lines (addr2line on
# qel-mcp.debug, where the build keeps them apart from the program), and the
# build takes a quarter less time than with full debug information.
quietly cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQEL_WIN_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQEL_WERROR=ON
[ -n "${CONFIGURE_ONLY:-}" ] && exit 0
cmake --build "$build" -j "$jobs" "$@"

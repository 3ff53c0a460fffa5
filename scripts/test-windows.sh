#!/usr/bin/env bash
# Builds the Windows tree (scripts/build-windows.sh) and runs its tests under
# wine through ctest.
#   JOBS=N BUILD_DIR=DIR scripts/test-windows.sh [ctest arguments...]
# The wine prefix lives in the build folder (made once, reused after); one
# wine session serves the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build-windows}
JOBS=$jobs BUILD_DIR=$build bash scripts/build-windows.sh
build=$(cd "$build" && pwd)

# The same prefix as the one the toolchain file gives the test programs.
export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.made" ]; then
  echo "test-windows: making the wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  log=$(mktemp)
  # A crashing test then leaves one line on stderr, not a debugger dump on
  # its standard output.
  if ! { wineboot -i &&
         wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
           /v Debugger /t REG_SZ /d '' /f &&
         wineserver -w; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  touch "$WINEPREFIX/.made"
fi

# One session for all the tests: without it every program start costs about
# a second, and wine's background services would hold on to the first test's
# stderr. They start here, on /dev/null.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

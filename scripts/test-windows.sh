#!/usr/bin/env bash
# Builds the Windows tree (scripts/build-windows.sh) and tests it under wine:
# the Windows test programs through ctest's emulator, then the end-to-end
# suite with qel-mcp.exe as the program under test. That suite's driver and
# its HTTP servers stay on Linux: they come from the Linux build, whose tests
# labelled "windows" run the .exe under wine.
#   JOBS=N BUILD_DIR=DIR LINUX_BUILD_DIR=DIR scripts/test-windows.sh [ctest arguments...]
# BUILD_DIR defaults to build-windows, LINUX_BUILD_DIR to build (configured
# here when it is not yet). The wine prefix lives in the Windows build folder
# (made once, reused after); one wine session serves the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build-windows}
linux=${LINUX_BUILD_DIR:-build}
start=$SECONDS

JOBS=$jobs BUILD_DIR=$build bash scripts/build-windows.sh
build=$(cd "$build" && pwd)
program=$build/clients/qel-mcp-stdio/qel-mcp.exe
echo "test-windows: Windows build done ($((SECONDS - start)) s)" >&2

# The end-to-end driver, pointed at this program: the plain build's
# (scripts/test.sh), configured as there when it is not yet.
if [ ! -f "$linux/CMakeCache.txt" ]; then
  CONFIGURE_ONLY=1 BUILD_DIR=$linux bash scripts/test.sh
fi
cmake -S . -B "$linux" -DQEL_WINDOWS_PROGRAM="$program" >/dev/null
cmake --build "$linux" -j "$jobs" --target qel_e2e_tests

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The same prefix as the one the toolchain file gives the test programs.
export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.made" ]; then
  echo "test-windows: making the wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  quietly sh -c 'wineboot -i && wineserver -w'
  touch "$WINEPREFIX/.made"
fi
# The prefix's settings, applied again whenever they change:
# - a crashing test leaves one line on stderr, not a debugger dump on its
#   standard output;
# - the roaming application-data folder (the program's configuration folder
#   is "qel" in it) is wherever QEL_TEST_APPDATA says, so that each test
#   points a program of its own at a folder of its own; unset or missing,
#   the folder cannot be determined.
settings=(
  'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' Debugger REG_SZ ''
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' AppData REG_EXPAND_SZ
  '%QEL_TEST_APPDATA%'
)
if [ "$(cat "$WINEPREFIX/.settings" 2>/dev/null)" != "${settings[*]}" ]; then
  for ((i = 0; i < ${#settings[@]}; i += 4)); do
    quietly wine reg add "${settings[i]}" /v "${settings[i + 1]}" /t "${settings[i + 2]}" \
      /d "${settings[i + 3]}" /f
  done
  quietly wineserver -w
  echo "${settings[*]}" >"$WINEPREFIX/.settings"
fi

# One session for all the tests: without it every program start costs about
# a second, and wine's background services would hold on to the first test's
# stderr. They start here, on /dev/null.
wineserver -p </dev/null >/dev/null 2>&1 || true  # (one may be running already)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
echo "test-windows: the Windows test programs ($((SECONDS - start)) s)" >&2
# On a loaded machine wine now and then fails to start a program: the test
# ends at once with no output of its own. Such a test runs once more.
retry=(--repeat until-pass:2)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${retry[@]}" "$@" || status=1
echo "test-windows: the end-to-end suite with $program ($((SECONDS - start)) s)" >&2
QEL_E2E_WINEPREFIX=$WINEPREFIX ctest --test-dir "$linux" --output-on-failure -j "$jobs" -L windows "${retry[@]}" "$@" ||
  status=1
echo "test-windows: done ($((SECONDS - start)) s)" >&2
exit $status

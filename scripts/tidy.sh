#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the program's sources and
# the headers of the tree they include (public ones and the private src/*.hpp);
# any finding fails. First the sources of the Linux build, then those that
# only the Windows build compiles, cross: for the mingw target, with mingw's
# headers and the Windows build's compile commands (scripts/build-windows.sh
# stages its dependencies and configures it, building nothing). Installs
# clang-tidy-19 when it is missing.
#   scripts/tidy.sh [linux|windows]...   (default: both)
#   JOBS=N BUILD_DIR=DIR (build-tidy) WINDOWS_BUILD_DIR=DIR (build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
parts=("$@")
((${#parts[@]})) || parts=(linux windows)
bash scripts/setup.sh clang-tidy-19

# Findings in the tree's own headers, wherever the build folders are.
root_re=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
header_filter="^$root_re/(protocol|runtime|server|clients|testing)/"

# The program's own sources in a compile database (no tests, no test support),
# relative to the root.
sources_of() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" |
    awk -v r="$root/" 'index($0, r) == 1 { print substr($0, length(r) + 1) }' |
    grep -E '^(protocol|runtime|server|clients)/(.*/)?src/' | sort -u
}

status=0
# tidy BUILD LOG [ARG...] -- FILE...: one run over FILEs with BUILD's commands.
tidy() {
  local build=$1 log=$2 args=()
  shift 2
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  # Asio looks for clang's old coroutine support only; clang has the standard one.
  run-clang-tidy-19 -quiet -p "$build" -j "$jobs" -header-filter="$header_filter" \
    -extra-arg=-DASIO_HAS_CO_AWAIT=1 "${args[@]}" "$@" >"$log" 2>&1 || status=1
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-19 |^Running clang-tidy|^\[ *[0-9]+/[0-9]+\]\[[0-9.]+s\] |^$' \
    "$log" || true
}

linux_build=${BUILD_DIR:-build-tidy}
cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_BUILD_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t linux_files < <(sources_of "$linux_build")
for part in "${parts[@]}"; do
  case "$part" in
    linux)
      echo "tidy: ${#linux_files[@]} sources of the Linux build" >&2
      tidy "$linux_build" "$linux_build/tidy.log" -- "${linux_files[@]}"
      ;;
    windows)
      windows_build=${WINDOWS_BUILD_DIR:-build-windows}
      CONFIGURE_ONLY=1 JOBS=$jobs BUILD_DIR=$windows_build bash scripts/build-windows.sh
      mapfile -t windows_files < <(comm -13 <(printf '%s\n' "${linux_files[@]}") <(sources_of "$windows_build"))
      echo "tidy: ${#windows_files[@]} sources of the Windows build only" >&2
      # The build's warnings-as-errors are for g++: clang's own warnings stay
      # warnings here, as in the Linux run.
      tidy "$windows_build" "$windows_build/tidy.log" -extra-arg-before=--target=x86_64-w64-mingw32 \
        -extra-arg=-Wno-error -- "${windows_files[@]}"
      ;;
    *) echo "tidy: unknown part '$part' (linux or windows)" >&2; exit 2 ;;
  esac
done
exit "$status"

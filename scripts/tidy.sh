#!/usr/bin/env bash
# clang-tidy over the production sources with the checks of .clang-tidy;
# any finding fails. Installs clang-tidy-19 when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-tidy-19
build=${BUILD_DIR:-build-tidy}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t files < <(git ls-files 'protocol/src/*.cpp' 'runtime/src/*.cpp' 'server/*/src/*.cpp' 'clients/*/src/*.cpp' 'clients/*/*/src/*.cpp' | grep -v '_windows\.cpp$')
status=0
# Asio looks for clang's old coroutine support only; clang has the standard one.
run-clang-tidy-19 -quiet -p "$build" -j "${JOBS:-$(nproc)}" -extra-arg=-DASIO_HAS_CO_AWAIT=1 "${files[@]}" \
  > "$build/tidy.log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-19 |^Running clang-tidy' \
  "$build/tidy.log" || true
exit "$status"

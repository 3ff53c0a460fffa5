#!/usr/bin/env bash
# Builds the tree with sanitizers and runs its tests; any report fails.
#   scripts/sanitize.sh asan   whole suite with AddressSanitizer + UBSan
#   scripts/sanitize.sh tsan   tests whose name contains "Concurrent" with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?asan or tsan}
jobs=${JOBS:-$(nproc)}
werror=OFF
[ -n "${CI:-}" ] && werror=ON

case "$kind" in
  asan)
    build=${BUILD_DIR:-build-asan}
    sanitize=address,undefined
    filter=()
    export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
    ;;
  tsan)
    build=${BUILD_DIR:-build-tsan}
    sanitize=thread
    filter=(-R Concurrent)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *) echo "sanitize: unknown kind '$kind' (asan or tsan)" >&2; exit 2 ;;
esac

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=$werror \
  -DQEL_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${filter[@]}"

#!/usr/bin/env bash
# Builds the tree with sanitizers and runs its tests; any report fails.
#   scripts/sanitize.sh asan   whole suite with AddressSanitizer + UBSan
#   scripts/sanitize.sh tsan   tests labelled "threads" with ThreadSanitizer
# Warnings are the plain build's business (scripts/test.sh): g++ warns
# spuriously under sanitizers, so these builds do not turn them into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?asan or tsan}
jobs=${JOBS:-$(nproc)}

case "$kind" in
  asan)
    build=${BUILD_DIR:-build-asan}
    sanitize=address,undefined
    filter=()
    targets=(all)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
    ;;
  tsan)
    build=${BUILD_DIR:-build-tsan}
    sanitize=thread
    # Every test that starts threads, or the program, carries this label.
    filter=(-L threads)
    targets=(qel_threads_tests)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt}
    ;;
  *) echo "sanitize: unknown kind '$kind' (asan or tsan)" >&2; exit 2 ;;
esac

bash scripts/setup.sh
# -O1 and line tables only: about half the compile time of -O2 -g, and the
# reports still name files and lines.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQEL_WERROR=OFF -DQEL_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${filter[@]}"

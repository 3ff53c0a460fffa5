#!/usr/bin/env bash
# Builds repro.cpp with g++ and ASan and tells, case by case, whether the
# temporary made inside the co_await expression is destroyed once or twice.
#   scripts/coroutine-rule/run.sh [g++ flags...]   (e.g. -O1)
set -uo pipefail
cd "$(dirname "$0")"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++23 -fsanitize=address,undefined -g -DASIO_STANDALONE -DASIO_NO_DEPRECATED -pthread "$@")
g++ "${flags[@]}" repro.cpp -o "$out/repro" || exit 1
names=("" "braced aggregate T{...}" "braced list f({...})" "parenthesised aggregate T(...)"
       "braced aggregate bound to a const T&" "lambda with a capture"
       "copied from a variable" "moved from a variable" "a function's return value"
       "braced, a class with a constructor" "awaitable made in a statement of its own")
for i in $(seq 1 10); do
  if ASAN_OPTIONS=detect_leaks=0 "$out/repro" "$i" >"$out/log" 2>&1; then
    result="destroyed once"
  else
    result="DESTROYED TWICE: $(grep -o -m1 -E 'double-free|heap-use-after-free' "$out/log" || echo "failed")"
  fi
  printf '%2d  %-42s %s\n' "$i" "${names[i]}:" "$result"
done
if g++ "${flags[@]}" -DQEL_INITIALIZER_LIST -fsyntax-only repro.cpp 2>"$out/log"; then
  echo "11  std::initializer_list argument:            compiles"
else
  echo "11  std::initializer_list argument:            DOES NOT COMPILE: $(grep -o -m1 'error: .*' "$out/log")"
fi

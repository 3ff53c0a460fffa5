#!/usr/bin/env bash
# fuzz/run-all.sh SECONDS: builds and runs every fuzz target for SECONDS
# each, JOBS of them at a time (default: one a core; each takes one), then
# fails if any of them found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
bash fuzz/build.sh
mapfile -t targets < <(grep -v '^$' "$build/fuzz/fuzz_targets.txt")
results=$build/fuzz-results
rm -rf "$results"
mkdir -p "$results"
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  (bash fuzz/run.sh "$target" "$seconds" >"$results/$target.line" 2>"$results/$target.err" ||
    touch "$results/$target.failed") &
  running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
  if [ -f "$results/$target.failed" ]; then
    cat "$results/$target.err" >&2
    failed=1
  fi
done
echo "fuzz summary (${seconds} s each):"
for target in "${targets[@]}"; do
  printf '  %s\n' "$(cat "$results/$target.line")"
done
exit "$failed"

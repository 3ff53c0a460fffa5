#!/usr/bin/env bash
# fuzz/run-all.sh SECONDS: builds and runs every fuzz target for SECONDS
# each, then fails if any of them found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
bash fuzz/build.sh
failed=0
summary=()
while read -r target; do
  [ -n "$target" ] || continue
  if line=$(bash fuzz/run.sh "$target" "$seconds"); then :; else failed=1; fi
  summary+=("$line")
  echo "$line"
done < "$build/fuzz/fuzz_targets.txt"
echo "fuzz summary (${seconds} s each):"
printf '  %s\n' "${summary[@]}"
exit "$failed"

#!/usr/bin/env bash
# fuzz/run.sh TARGET SECONDS [libFuzzer flags...]
# Runs one fuzz target for SECONDS from its seed corpus (fuzz/corpus/TARGET),
# growing a working corpus in the build folder. A crash, a leak, a time-out or
# running out of memory fails; the input is kept under the build folder's
# fuzz-artifacts/TARGET/. Prints "fuzz: TARGET: N executions, ..." at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target}
seconds=${2:?seconds}
shift 2
build=${FUZZ_BUILD_DIR:-build-fuzz}
bin=$build/fuzz/fuzz_$target
if [ ! -x "$bin" ]; then
  bash fuzz/build.sh >&2
fi
[ -x "$bin" ] || { echo "fuzz: no target '$target'" >&2; exit 2; }

work=$build/fuzz-corpus/$target
artifacts=$build/fuzz-artifacts/$target
seeds=fuzz/corpus/$target
mkdir -p "$work" "$artifacts"
flags=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
       -artifact_prefix="$artifacts/")
[ -f "fuzz/dict/$target.dict" ] && flags+=(-dict="fuzz/dict/$target.dict")
[ -f "fuzz/flags/$target" ] && read -r -a extra < "fuzz/flags/$target" && flags+=("${extra[@]}")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

log=$build/fuzz-$target.log
set +e
"$bin" "${flags[@]}" "$@" "$work" "$seeds" >"$log" 2>&1
status=$?
set -e
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
[ -n "$runs" ] || runs=$( (grep -o "^#[0-9]*" "$log" || true) | tail -1 | tr -d "#")
units=$(find "$work" -type f 2>/dev/null | wc -l)
if [ "$status" -eq 0 ]; then
  echo "fuzz: $target: ${runs:-0} executions, corpus $units, nothing found"
else
  tail -n 60 "$log" >&2
  found=$(ls -t "$artifacts" 2>/dev/null | head -1)
  echo "fuzz: $target: ${runs:-0} executions, FAILED (status $status)${found:+, input $artifacts/$found}"
  exit 1
fi

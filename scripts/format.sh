#!/usr/bin/env bash
# The repository's C++ files in its format (.clang-format), with Debian's
# clang-format:
#   scripts/format.sh           rewrites the files that are not
#   scripts/format.sh --check   names them and fails instead (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi

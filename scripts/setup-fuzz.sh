#!/usr/bin/env bash
# Installs what the fuzz targets need beyond scripts/setup.sh: Debian's clang
# 19 with its libFuzzer and sanitizer runtimes (clang 14 cannot compile
# libstdc++ 12's <expected>). Idempotent.
set -euo pipefail
bash "$(dirname "$0")/setup.sh" clang-19 libclang-rt-19-dev

#!/usr/bin/env bash
# Installs what the fuzz targets need beyond scripts/setup.sh: Debian's clang
# 19 with its libFuzzer and sanitizer runtimes (clang 14 cannot compile
# libstdc++ 12's <expected>). Idempotent.
set -euo pipefail
bash "$(dirname "$0")/setup.sh"
packages=(clang-19 libclang-rt-19-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup-fuzz: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

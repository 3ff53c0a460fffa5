#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any named
# on the command line (what other builds need on top):
#   scripts/setup.sh [PACKAGE...]
# Idempotent and quiet when everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libasio-dev libcli11-dev libtomlplusplus-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  nlohmann-json3-dev rapidjson-dev
  openssl ca-certificates
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The MCP SDK client of the interoperability test, pinned by its lock file;
# installed again whenever the lock file changes.
interop="$(cd "$(dirname "$0")/.." && pwd)/interop"
if command -v npm >/dev/null 2>&1 && [ -f "$interop/package-lock.json" ] &&
   ! cmp -s "$interop/package-lock.json" "$interop/node_modules/.installed-lock.json"; then
  echo "setup: npm ci in interop/" >&2
  (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error >&2 &&
   cp package-lock.json node_modules/.installed-lock.json)
fi

#!/usr/bin/env bash
# Sets up, builds and starts qel-mcp with the given arguments. Everything but
# the server's own output goes to standard error: standard output is the MCP
# channel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${BUILD_DIR:-$root/build-release}
{
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF
  cmake --build "$build" --target qel-mcp
} >&2
exec "$build/clients/qel-mcp-stdio/qel-mcp" "$@"

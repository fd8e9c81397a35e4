#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja, ccache when present): everything, or only the
# targets named with --target. Every call configures build/ alike, so that a later call builds the rest
# of the same configuration. Options after the targets go to CMake's configure step.
#
# Usage: scripts/build.sh [--target NAME]... [CMake configure options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
targets=()
while [[ "${1:-}" == --target ]]; do
  [[ $# -ge 2 ]] || { echo "usage: $0 [--target NAME]... [CMake configure options]" >&2; exit 2; }
  targets+=(--target "$2")
  shift 2
done
cmake -S "$root" -B "$root/build" -G Ninja "$@" >/dev/null
cmake --build "$root/build" -j "$(nproc)" "${targets[@]}"

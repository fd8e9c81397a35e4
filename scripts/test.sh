#!/usr/bin/env bash
# Installs what is missing, builds everything (what scripts/demo.sh built stays built), and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
cd "$root/build"
# Twice as many tests as processors: over a quarter of the suite's time is tests that wait on a server, a
# module thread or a time-out, and their processor sits idle unless another test takes it.
ctest -j "$(($(nproc) * 2))" --output-on-failure --no-tests=error

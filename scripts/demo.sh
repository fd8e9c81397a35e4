#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main example: a Python session against the
# simulated data server on a free loopback port (see scripts/demo_python.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec bash "$root/scripts/demo_python.sh"

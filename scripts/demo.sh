#!/usr/bin/env bash
# Installs what is missing, builds what the main example runs, and runs it: a Python session against the
# simulated data server on a free loopback port (see scripts/demo_python.sh). The server is Python and
# needs nothing built; the session needs the Python module alone. scripts/test.sh builds the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target qvPython
exec bash "$root/scripts/demo_python.sh"

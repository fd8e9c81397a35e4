#!/usr/bin/env bash
# Times what a fresh CI machine does: configures a new build directory, builds everything and runs
# every test, on the given processors only and without ccache. Prints the wall and processor time
# of the build and of the tests, with the machine's load averages before and after each: a figure
# taken beside other work on the machine says little without them.
#
# Usage: scripts/time_clean_run.sh [CPU_LIST [BUILD_DIR]]   (defaults: 0,1 and a new temporary folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-0,1}
build=${2:-$(mktemp -d /tmp/vexal-clean-XXXXXX)}
if [ -e "$build/CMakeCache.txt" ]; then
  echo "$build already holds a build: give a new folder" >&2
  exit 2
fi
export CCACHE_DISABLE=1
load() { cut -d' ' -f1-3 /proc/loadavg; }
timed() {
  local name=$1
  shift
  echo "$name: load before $(load)" >&2
  local status=0
  /usr/bin/time -f "$name: %e s wall, %U s user, %S s system" taskset -c "$cpus" "$@" || status=$?
  echo "$name: load after $(load)" >&2
  return "$status"
}
jobs=$(taskset -c "$cpus" nproc)
timed configure cmake -S "$root" -B "$build" -G Ninja >/dev/null
timed build cmake --build "$build" -j "$jobs" >"$build/build.log"
cd "$build"
timed tests ctest -j "$((jobs * 2))" --output-on-failure --no-tests=error >"$build/tests.log" || status=$?
tail -n 3 "$build/tests.log"
echo "logs: $build/build.log $build/tests.log"
exit "${status:-0}"

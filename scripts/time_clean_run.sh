#!/usr/bin/env bash
# Times what a fresh CI machine does, on the given processors only and without ccache, and prints the
# wall and processor time of each stage with the machine's load averages before and after it: a figure
# taken beside other work on the machine says little without them.
#
# Usage: scripts/time_clean_run.sh [CPU_LIST [BUILD_DIR]]   (defaults: 0,1 and a new temporary folder)
#          configures a new build directory, builds everything and runs every test
#        scripts/time_clean_run.sh --readme [CPU_LIST]
#          clones the repository's committed HEAD into a new temporary folder and runs the README's two
#          set-up commands there, one after the other (scripts/demo.sh, then scripts/test.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readme=0
if [ "${1:-}" = --readme ]; then
  readme=1
  shift
fi
cpus=${1:-0,1}
export CCACHE_DISABLE=1
exec 3>&2 # the timings, whatever a stage's own output is sent to
load() { cut -d' ' -f1-3 /proc/loadavg; }
timed() {
  local name=$1
  shift
  echo "$name: load before $(load)" >&3
  local status=0 times
  # time writes to a file of its own: appended to fd 3 it would be overwritten by the next line written
  # there when fd 3 is a file not opened for appending.
  times=$(mktemp)
  /usr/bin/time -o "$times" -f "$name: %e s wall, %U s user, %S s system" taskset -c "$cpus" "$@" || status=$?
  cat "$times" >&3
  rm -f "$times"
  echo "$name: load after $(load)" >&3
  return "$status"
}
if [ "$readme" = 1 ]; then
  clone=$(mktemp -d /tmp/vexal-readme-XXXXXX)
  git clone -q "$root" "$clone"
  cd "$clone"
  timed "demo command" bash scripts/demo.sh >"$clone/demo.log" 2>&1
  status=0
  timed "test command" bash scripts/test.sh >"$clone/test.log" 2>&1 || status=$?
  grep -E "tests passed|tests failed" "$clone/test.log" || true
  echo "logs: $clone/demo.log $clone/test.log"
  exit "$status"
fi
build=${2:-$(mktemp -d /tmp/vexal-clean-XXXXXX)}
if [ -e "$build/CMakeCache.txt" ]; then
  echo "$build already holds a build: give a new folder" >&2
  exit 2
fi
jobs=$(taskset -c "$cpus" nproc)
timed configure cmake -S "$root" -B "$build" -G Ninja >/dev/null
timed build cmake --build "$build" -j "$jobs" >"$build/build.log"
cd "$build"
status=0
timed tests ctest -j "$((jobs * 2))" --output-on-failure --no-tests=error >"$build/tests.log" || status=$?
tail -n 3 "$build/tests.log"
echo "logs: $build/build.log $build/tests.log"
exit "$status"

#!/usr/bin/env bash
# Runs the Python session example against the simulated data server: starts the server on a free
# loopback port, runs examples/python_session.py with the package of the build tree, stops the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package="$root/build/python"
(($# <= 1)) || { echo "usage: $0 [command log file]" >&2; exit 2; }
compgen -G "$package/vexal/qvPython*.so" >/dev/null || { echo "build the project first (scripts/build.sh)" >&2; exit 1; }

fifo_dir=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; [[ -n "${server:-}" ]] && wait "$server" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/in" "$fifo_dir/out"
# The server ends when its stdin closes: descriptor 3 holds it open while the example runs.
/usr/bin/python3 "$root/tests/simserver/qvsim.py" --port 0 --devices dev1234 <"$fifo_dir/in" >"$fifo_dir/out" &
server=$!
exec 3>"$fifo_dir/in"
port=""
while read -r key value; do
  [[ "$key" == PORT ]] && port=$value
  [[ "$key" == CONTROL ]] && break
done <"$fifo_dir/out"
[[ -n "$port" ]] || { echo "the simulated data server did not start" >&2; exit 1; }

status=0
# The command log goes to the file the argument names, else to a temporary file the example prints.
PYTHONPATH="$package" /usr/bin/python3 "$root/examples/python_session.py" 127.0.0.1 "$port" dev1234 "$@" || status=$?
exec 3>&-
wait "$server" || true
server=""
exit "$status"

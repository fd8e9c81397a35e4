#!/usr/bin/env bash
# Fails unless the binary's dynamic symbol table defines only the names the pattern allows.
#   check_exports.sh <binary> <extended regular expression of the allowed names> [--without-python]
# --without-python also fails when the binary names the Python library or leaves an interpreter
# symbol undefined: a program that loads it would then need Python.
set -euo pipefail
library=$1
allowed=$2
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}')
if [[ -z $symbols ]]; then
  echo "no exported symbols found in $library" >&2
  exit 1
fi
unexpected=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [[ -n $unexpected ]]; then
  echo "$library exports symbols outside $allowed ($(wc -l <<<"$unexpected") of them):" >&2
  head -n 20 <<<"$unexpected" >&2
  exit 1
fi
echo "$(wc -l <<<"$symbols") exported symbols, all matching $allowed"
if [[ ${3:-} == --without-python ]]; then
  needed=$(readelf -d "$library" | grep -i 'NEEDED.*python' || true)
  if [[ -n $needed ]]; then
    echo "$library needs the Python library: $needed" >&2
    exit 1
  fi
  undefined=$(nm -D --undefined-only "$library" | awk '{print $NF}' | grep -E '^_?Py' || true)
  if [[ -n $undefined ]]; then
    echo "$library leaves $(wc -l <<<"$undefined") interpreter symbols undefined:" >&2
    head -n 20 <<<"$undefined" >&2
    exit 1
  fi
  echo "no Python library needed, no interpreter symbol undefined"
fi

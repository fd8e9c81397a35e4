#!/usr/bin/env bash
# Fails unless the shared library's dynamic symbol table defines only the C interface
# (qvAPI..., ReadMEMFile) and the Python module entry (PyInit_qvPython).
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}')
if [[ -z $symbols ]]; then
  echo "no exported symbols found in $library" >&2
  exit 1
fi
unexpected=$(grep -Ev '^(qvAPI[A-Za-z0-9_]*|ReadMEMFile|PyInit_qvPython)$' <<<"$symbols" || true)
if [[ -n $unexpected ]]; then
  echo "$library exports symbols outside the C interface ($(wc -l <<<"$unexpected") of them):" >&2
  head -n 20 <<<"$unexpected" >&2
  exit 1
fi
echo "$(wc -l <<<"$symbols") exported symbols, all of the C interface"

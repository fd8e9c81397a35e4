#!/bin/sh
# Checks every tracked C and C++ source against .clang-format and lists the files that drifted;
# `clang-format -i <file>` mends one. The files tools/gen writes stay as generated.
set -eu
root=${1:-$(dirname "$0")/../..}
cd "$root"
generated='include/qvAPIResult.h
src/foundation/ResultCodeTexts.cpp'
files=$(git ls-files '*.c' '*.cpp' '*.h' | grep -v -x -F "$generated")
# shellcheck disable=SC2086
echo "$files" | xargs clang-format --dry-run -Werror
echo "$(echo "$files" | wc -l) sources as .clang-format lays them out"

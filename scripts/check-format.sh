#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from .clang-format, and names it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r f; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f (run: clang-format -i $f)" >&2
    status=1
  fi
done < <(git ls-files '*.cpp' '*.hpp')
exit $status

#!/usr/bin/env bash
# Configures one build folder with the flags every build shares; further
# arguments go to cmake. Usage: scripts/configure.sh <folder> [cmake args...]
#
# In CI (CI set to anything but "" or "false") a warning fails the build.
# Elsewhere the setting is left as the folder has it (off in a new folder),
# so running a script without CI after one with it never flips the setting
# and rebuilds the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${CI:-}" ] && [ "$CI" != "false" ]; then
  flags+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
fi
cmake -S . -B "$folder" "${flags[@]}" "$@" >/dev/null

#!/usr/bin/env bash
# Builds the tests of the threaded code (the core, tmux, the socket server and
# the client's, all labelled "threads") with ThreadSanitizer into build-tsan/
# and runs them; any report fails the run. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure.sh build-tsan \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan -j "$(nproc)" --target CoreTests TmuxTests ServerTests CLITests
cd build-tsan
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
exec ctest --output-on-failure -j "$(nproc)" -L threads "$@"

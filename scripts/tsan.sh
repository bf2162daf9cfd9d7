#!/usr/bin/env bash
# Builds the core and tmux tests with ThreadSanitizer into build-tsan/ and runs
# them; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  >/dev/null
cmake --build build-tsan -j "$(nproc)" --target CoreTests TmuxTests
cd build-tsan
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
exec ctest --output-on-failure -j "$(nproc)" -L threads

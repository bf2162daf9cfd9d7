#!/usr/bin/env bash
# Sets up, builds and runs every test, then (on a full run, with no arguments)
# checks the format and runs the tests of the threaded code again under
# ThreadSanitizer (scripts/tsan.sh). Starts a virtual display when there is
# none, so the window tests run on a headless machine too. Arguments go to
# ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ $# -eq 0 ]; then
  scripts/check-format.sh
fi
run_ctest() {
  if [ -z "${DISPLAY:-}" ]; then
    (cd build && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
      ctest --output-on-failure -j "$(nproc)" "$@")
  else
    (cd build && ctest --output-on-failure -j "$(nproc)" "$@")
  fi
}
run_ctest "$@"
if [ $# -eq 0 ]; then
  scripts/tsan.sh
fi

#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts a virtual display when there is
# none, so the window tests run on a headless machine too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
if [ -z "${DISPLAY:-}" ] && [ -z "${WENDMOOR_IN_XVFB:-}" ]; then
  export WENDMOOR_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j "$(nproc)" "$@"
fi
exec ctest --output-on-failure -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Sets up, builds the application and its client (nothing else), and starts
# WendMoor. Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh wendmoor wend-moor
exec build/bin/wendmoor "$@"

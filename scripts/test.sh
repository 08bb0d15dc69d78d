#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
if [ -x scripts/run-fuzzers.sh ]; then
    scripts/run-fuzzers.sh "${FUZZ_SECONDS:-30}"
fi

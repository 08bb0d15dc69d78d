#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the program's tests
# again in a sanitizer build, then the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
# The program and its tests once more with ASan and UBSan (clang, the 3D view's scalar pixel
# path); tests labelled no-sanitize stay out.
cmake --preset sanitize
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"
if [ -x scripts/run-fuzzers.sh ]; then
    scripts/run-fuzzers.sh "${FUZZ_SECONDS:-30}"
fi

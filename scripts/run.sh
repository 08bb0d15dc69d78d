#!/usr/bin/env bash
# Installs what is missing, builds Vellomir and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target vellomir
exec build/default/app/vellomir "$@"

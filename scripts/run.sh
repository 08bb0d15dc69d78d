#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds the program alone in
# build/app and starts it; arguments go to the program (scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset app >/dev/null
cmake --build --preset app --target vellomir vellomir-peer
exec build/app/app/vellomir "$@"

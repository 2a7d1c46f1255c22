#!/usr/bin/env bash
# Installs everything, builds a release of Velmo and starts it (with the local account service).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${VELMO_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_WEB=ON -DVELMO_TEST_HOOKS=OFF -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# The page's default service is the local one: start it first unless it already answers.
bash scripts/account-service.sh start "$build"
exec "$build/velmo" "$@"

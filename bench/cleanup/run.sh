#!/bin/sh
# Runs the file-scan benchmark from a build folder made with -DVELMO_BUILD_BENCH=ON (scripts/bench.sh
# builds it and passes the folder). Extra arguments go to walk_bench (--files, --folders, --keep DIR).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runner changes folder
[ $# -gt 0 ] && shift
exec "$build/bench/cleanup/walk_bench" "$@"

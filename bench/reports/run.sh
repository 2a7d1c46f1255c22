#!/bin/sh
# Runs the monitoring reports benchmark from a build folder made with -DVELMO_BUILD_BENCH=ON
# (scripts/bench.sh builds it and passes the folder). Extra arguments go to reports_bench.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
[ $# -gt 0 ] && shift
exec "$build/bench/reports/reports_bench" "$@"

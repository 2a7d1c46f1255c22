#!/bin/sh
# Runs the account service load benchmark from a build folder made with -DVELMO_BUILD_BENCH=ON
# (scripts/bench.sh builds it and passes the folder).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runner changes folder
case "$build" in /*) ;; *) build="$top/$build" ;; esac
exec "$build/bench/account_service/bench_account_service"

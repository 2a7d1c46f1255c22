#!/bin/sh
# Runs the account service benchmarks (load; sign-in beside slow clients) from a build folder made with -DVELMO_BUILD_BENCH=ON
# (scripts/bench.sh builds it and passes the folder).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runner changes folder
case "$build" in /*) ;; *) build="$top/$build" ;; esac
status=0
"$build/bench/account_service/bench_account_service" || status=1
"$build/bench/account_service/bench_account_service_slow_clients" || status=1
exit $status

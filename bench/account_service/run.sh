#!/bin/sh
# Runs the account service load benchmark from a build folder made with -DVELMO_BUILD_BENCH=ON
# (scripts/bench.sh passes it); builds only the benchmark when it is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build-bench}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
if [ ! -x "$build/bench/account_service/bench_account_service" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_BENCH=ON -DVELMO_BUILD_WEB=OFF -DVELMO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target bench_account_service >/dev/null
fi
exec "$build/bench/account_service/bench_account_service"

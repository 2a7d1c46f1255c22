#!/bin/sh
# Runs the monitoring reports benchmark from a build folder made with -DVELMO_BUILD_BENCH=ON
# (scripts/bench.sh builds it and passes the folder): the process lists against ps and a System-view
# poll round, then the real program with the System view open and its window hidden for 60 s,
# which must ask no command. Extra arguments go to reports_bench.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)
[ $# -gt 0 ] && shift
status=0
"$build/bench/reports/reports_bench" "$@" || status=1
echo "hidden main window with the System view open, 60 s:"
cd "$top/web"
HIDDEN_SECONDS=60 VELMO_BIN="$build/velmo" VELMO_ACCOUNT_SERVICE_BIN="$build/account-service/velmo-account-service" \
  flock /tmp/velmo-port-54321.lock "$top/tests/run-desktop.sh" node --experimental-websocket e2e/app-system.mjs \
  | grep -E "asked while hidden|passed|failed" || status=1
exit $status

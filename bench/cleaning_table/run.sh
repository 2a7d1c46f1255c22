#!/bin/sh
# Runs the Cleaning table benchmark in the real window from a build folder made with the test hooks
# (scripts/bench.sh builds it and passes the folder). It starts the local account service at the
# page's default address, so it waits for any other run that holds that port.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runner changes folder
export VELMO_BIN="$build/velmo"
export VELMO_ACCOUNT_SERVICE_BIN="$build/account-service/velmo-account-service"
cd "$top/web"
exec flock /tmp/velmo-port-54321.lock node --experimental-websocket "$top/bench/cleaning_table/table_bench.mjs"

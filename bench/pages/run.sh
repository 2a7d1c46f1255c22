#!/bin/sh
# Runs the hidden-page benchmark of the Dashboard and Activity views from a build folder that holds
# the local account service (scripts/bench.sh builds it and passes the folder).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runner changes folder
[ $# -gt 0 ] && shift
cd "$top/web"
VELMO_ACCOUNT_SERVICE_BIN="$build/account-service/velmo-account-service" \
  exec node --experimental-websocket "$top/bench/pages/hidden_pages.mjs" "$@"

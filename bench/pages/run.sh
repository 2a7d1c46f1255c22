#!/bin/sh
# Runs the page benchmarks from a build folder that holds the program and the local account service
# (scripts/bench.sh builds it and passes the folder):
# - hidden_pages.mjs: the Dashboard and Activity view while hidden, in chromium (seconds as argument);
# - shown_views.mjs: each polling view shown in the real program against Insights and against
#   gnome-system-monitor at the same window size, in an Xvfb display of its own (SHOWN_SECONDS per
#   phase, SHOWN_PAIRS pairs; SHOWN_VIEWS=system,apps picks views). It takes the account service's fixed
#   port 54321: run it in a network namespace of its own when others may be using that port.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
build=$(cd "$build" && pwd)  # the runners change folder
[ $# -gt 0 ] && shift
cd "$top/web"
status=0
VELMO_ACCOUNT_SERVICE_BIN="$build/account-service/velmo-account-service" \
  node --experimental-websocket "$top/bench/pages/hidden_pages.mjs" "$@" || status=1
VELMO_BIN="$build/velmo" VELMO_ACCOUNT_SERVICE_BIN="$build/account-service/velmo-account-service" \
  "$top/tests/run-desktop.sh" node --experimental-websocket "$top/bench/pages/shown_views.mjs" \
  "${SHOWN_SECONDS:-60}" "${SHOWN_PAIRS:-3}" || status=1
exit $status

#!/usr/bin/env bash
# Starts or stops the local account service for a build folder.
#   scripts/account-service.sh start BUILD_DIR   starts it in the background unless the page is built
#                                                for another service or one already answers on its port
#   scripts/account-service.sh stop              stops the one this script started, by its pid
# The pid goes to $XDG_RUNTIME_DIR (or /tmp)/velmo-account-service-$UID.pid, its output to the log
# file next to its data in $XDG_DATA_HOME/velmo-account-service/.
set -euo pipefail
cd "$(dirname "$0")/.."

local_url="http://127.0.0.1:54321"
pidfile="${XDG_RUNTIME_DIR:-/tmp}/velmo-account-service-$(id -u).pid"
datadir="${XDG_DATA_HOME:-$HOME/.local/share}/velmo-account-service"

ours() {  # is the pid in the file a running account service?
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q velmo-account-service
}

case "${1:-}" in
  start)
    build=${2:?"usage: $0 start BUILD_DIR"}
    url=${VITE_VELMO_SERVICE_URL:-$local_url}
    if [ "${url%/}" != "$local_url" ]; then
      echo "account service: the page uses $url; not starting the local one"
      exit 0
    fi
    if (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null; then
      echo "account service: already answering on $local_url"
      exit 0
    fi
    umask 077
    mkdir -p "$datadir"
    "$build/account-service/velmo-account-service" --data-dir "$datadir" >>"$datadir/service.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 50); do
      if (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null; then
        echo "account service: started on $local_url (pid $(cat "$pidfile"))"
        exit 0
      fi
      ours || { echo "account service: did not start; see $datadir/service.log" >&2; exit 1; }
      sleep 0.1
    done
    echo "account service: not answering after 5 s; see $datadir/service.log" >&2
    exit 1
    ;;
  stop)
    if ours; then
      kill "$(cat "$pidfile")"
      echo "account service: stopped"
    fi
    rm -f "$pidfile"
    ;;
  *)
    echo "usage: $0 start BUILD_DIR | stop" >&2
    exit 2
    ;;
esac

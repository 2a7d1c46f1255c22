#!/usr/bin/env bash
# Builds and runs every benchmark. Each prints its figures as ratios against a reference tool
# measured in the same run. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The system monitor a user would open instead of a view: the page benchmark's peer, needed by no other command.
if ! dpkg-query -W -f='${Status}' gnome-system-monitor 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends gnome-system-monitor
fi
build=${VELMO_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_WEB=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_BENCH=ON -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for runner in bench/*/run.sh bench/*/run.py; do
  [ -e "$runner" ] || continue
  echo "== ${runner%/*}"
  # A benchmark that misses its goal says so and exits non-zero; the others still run.
  case "$runner" in
    *.py) tests/run-desktop.sh python3 "$runner" "$build" || status=1 ;;
    *.sh) bash "$runner" "$build" || status=1 ;;
  esac
done
exit $status

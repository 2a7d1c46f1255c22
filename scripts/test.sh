#!/usr/bin/env bash
# Installs everything, builds the program with its test hooks, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${VELMO_TEST_BUILD_DIR:-build-test}
# nproc counts the CPUs this process may run on, not a container's CPU quota: run no more at once
# than the quota allows. The desktop and browser suites tell ctest how many processors each keeps
# busy (tests/CMakeLists.txt), so ctest -j fills the processors without oversubscribing them.
jobs=$(nproc)
quota=""
if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r q p </sys/fs/cgroup/cpu.max || true
    [ "${q:-max}" != max ] && quota=$(((q + p - 1) / p))
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    q=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us) p=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
    [ "$q" -gt 0 ] && quota=$(((q + p - 1) / p))
fi
if [ -n "$quota" ] && [ "$quota" -lt "$jobs" ]; then jobs=$quota; fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELMO_BUILD_WEB=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_TESTS=ON \
    -DVELMO_TEST_JOBS="$jobs" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$jobs"

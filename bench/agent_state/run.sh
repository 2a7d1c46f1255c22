#!/bin/sh
# Builds velmo_lib in its own Release folder, then the agent state benchmark against it, and runs it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$top/build-bench}
mkdir -p "$build/web-dist"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_WEB=OFF -DVELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmo_lib >/dev/null
${CXX:-g++} -std=c++20 -O2 -I"$top/src" "$here/bench_agent_state.cpp" "$build/libvelmo_lib.a" \
  $(pkg-config --cflags --libs fmt) -lpthread -o "$build/bench_agent_state"
exec "$build/bench_agent_state" "$@"

#!/bin/sh
# Builds and runs the file-scan benchmark. Extra arguments go to walk_bench (--files, --folders, --keep DIR).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build-bench-cleanup"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j8 > /dev/null
exec "$build/walk_bench" "$@"

#!/usr/bin/env bash
# The edit-test loop: builds the native tree only (no Windows or web tree) and runs the pure
# tests (milliseconds each) and the link tests (the loader and devsim on real ptys), three at a
# time, as the link tests mostly wait on real time-outs. Extra arguments go to ctest (e.g.
# -R Handshake). The full command stays scripts/test-all.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=${ZARN_BUILD_DIR:-$top/build}/native
# A tree that scripts/build.sh configured keeps its settings; a new one gets neither the Windows
# nor the web tree.
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARN_WIN32_BUILD_DIR= -DZARN_WEB_BUILD_DIR=
fi
cmake --build "$native" --target inner_loop
ctest --test-dir "$native" --output-on-failure -j3 -L '^(pure|link)$' "$@"

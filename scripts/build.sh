#!/usr/bin/env bash
# Builds the three trees: build/native (Linux: loader, tools, tests), build/win32 (the Windows
# programs) and build/web (the web page). Extra arguments go to every CMake configuration (e.g.
# -DZARN_IMAGE=/path).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$top/build}

cmake -S "$top" -B "$build/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" "$@"
cmake --build "$build/win32"

ZARN_BUILD_DIR=$build bash "$top/scripts/web.sh" --build-only "$@"

cmake -S "$top" -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_WIN32_BUILD_DIR="$build/win32" -DZARN_WEB_BUILD_DIR="$build/web" "$@"
cmake --build "$build/native"

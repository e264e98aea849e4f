#!/usr/bin/env bash
# Builds the web page's tree (build/web: the core in WebAssembly and the page's static files)
# and serves it on this machine, printing the URL (--build-only: builds it and stops; further
# arguments go to CMake). Web Serial needs a secure context: localhost is one; anywhere else
# serve the same folder over https.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$top/build}
# Debian's emscripten finds its acorn module only through NODE_PATH when another Node.js is first
# on PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
emcmake cmake -S "$top" -B "$build/web" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build/web"
[ "$build_only" = 1 ] && exit 0
port=${ZARN_WEB_PORT:-8000}
echo "Open http://localhost:$port/ in Chrome, Edge or Opera"
exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$build/web/site"

#!/usr/bin/env bash
# Sets up everything on a fresh Debian machine, builds the trees and runs every test; says how
# long each step took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
timed() { local start=$SECONDS; "${@:2}"; echo "test-all.sh: $1 took $((SECONDS - start)) s"; }
timed "install" bash "$top/scripts/install-deps.sh"
timed "build" bash "$top/scripts/build.sh"
# Three at a time on two cores: the window tests spend most of their time waiting on the
# window's own pauses (its polls, its install stage), and every test holds on a loaded machine.
ctest_all() { ctest --test-dir "${ZARN_BUILD_DIR:-$top/build}/native" --output-on-failure -j3 "$@"; }
timed "tests" ctest_all "$@"
# The fuzz targets for 15 s each, in their own tree (a long run: scripts/fuzz.sh 3600).
timed "fuzz" bash "$top/scripts/fuzz.sh" 15
# The native tests again under AddressSanitizer with UBSan, and under ThreadSanitizer.
bash "$top/scripts/sanitize.sh"

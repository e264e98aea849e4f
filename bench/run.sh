#!/usr/bin/env bash
# The benchmark in one command: installs what it needs, builds both trees, then measures and
# writes bench/results.{md,json,png} (or under --out DIR). Options go to bench/zarnbench.py:
#   --quick   one run each, fewer latencies      --runs N   runs of each measurement
#   --smoke   a tiny image, natives and peer     --no-wine  leave out the Wine rows
#   --only PARTS, --devices N,N,...  some rows alone (written to build/bench-partial)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
# Debian's interpreter: it is the one with python3-matplotlib.
exec /usr/bin/python3 "$top/bench/zarnbench.py" "$@"

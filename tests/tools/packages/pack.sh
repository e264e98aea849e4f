#!/usr/bin/env bash
# Makes the packages of the trees given into OUT, as scripts/package.sh does, for the tests.
#   pack.sh CPACK OUT TREE...
set -euo pipefail
cpack=$1 out=$2; shift 2
rm -rf "$out"
for tree in "$@"; do
  "$cpack" --config "$tree/CPackConfig.cmake" -B "$out" >/dev/null
done
rm -rf "$out/_CPack_Packages"
ls -1 "$out"

#!/usr/bin/env bash
# Runs the whole test command on a loaded machine: scripts/test-all.sh while N other processes
# (two by default, one per core of a 2-core machine) keep the processors busy. No check may
# fail for the load alone; each run's time is printed.
#   bash scripts/test-loaded.sh [--busy N] [--runs K] [ctest arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
busy=2
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done

loops=()
stop_loops() {
  [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 "$busy"); do
  # A shell loop that never sleeps: one core's worth of competing work, at the same priority.
  bash -c 'while :; do :; done' &
  loops+=($!)
done
echo "test-loaded: $busy busy processes (${loops[*]}) beside the tests"

for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  status=0
  bash "$top/scripts/test-all.sh" "$@" || status=$?
  echo "test-loaded: run $run of $runs under $busy busy processes: exit $status in $(( $(date +%s) - start )) s"
  [ "$status" -eq 0 ] || exit "$status"
done

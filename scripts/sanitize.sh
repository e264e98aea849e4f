#!/usr/bin/env bash
# Builds the native tree twice more, under AddressSanitizer with UndefinedBehaviorSanitizer
# (build/asan) and under ThreadSanitizer (build/tsan), and runs the native tests in both so
# that any sanitizer report fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$top/build}

# A finding stops the program at once and never looks like one of zarnflash's exit codes, so
# the Python CLI tests, which check those codes, fail on it too.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=99:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=99:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=99"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:exitcode=99:second_deadlock_stack=1"

# The endurance test's resident-memory margin holds only for the plain allocator: ASan's
# quarantine and TSan's shadow and history keep freed memory on purpose. Leaks are LSan's here.
plain_only='^zarnflash\.endurance$'
# The packages are made from the plain tree only: their tests (lintian, the installed files,
# the station service) judge what ships, so they run there. The tests that step the wall clock
# run the programs under libfaketime, which cannot stand before the sanitizers' runtimes.
skipped_labels='wine|packages|clock'

# -O1, as the sanitizers' makers advise: instrumented code stays fast enough to run, and the
# compiler takes about 40 % less time over it than at -O2 (UBSan's checks weigh on the optimiser).
configure_and_build() {  # <dir> <sanitizers>
  cmake -S "$top" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WIN32_BUILD_DIR= \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DZARN_SANITIZE="$2"
  cmake --build "$1"
}

timed() {  # <label> <command...>: says how long each step took, for the CI budget
  local start=$SECONDS
  "${@:2}"
  echo "sanitize.sh: $1 took $((SECONDS - start)) s"
}

timed "asan build" configure_and_build "$build/asan" address,undefined
timed "asan tests" ctest --test-dir "$build/asan" --output-on-failure -j3 -LE "$skipped_labels" \
  -E "$plain_only"

# The threads live in the loader (worker, stop requests), devsim's Device and zarnflash's jobs
# and probes; the pure unit tests have none but cost only seconds, so the whole set runs.
timed "tsan build" configure_and_build "$build/tsan" thread
timed "tsan tests" ctest --test-dir "$build/tsan" --output-on-failure -j3 -LE "$skipped_labels" \
  -E "$plain_only"

#!/bin/bash
# Sanitizer pass of CI: builds with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer with warnings as errors, runs the whole test suite
# there, then runs every fuzz target for a bounded time on its seeds plus the
# regression fixtures.
#   tools/ci_sanitize.sh            (from the top of the tree)
# FUZZ_SECONDS (default 30) sets the time per target, JOBS the build and fuzz
# parallelism (default 4), BUILD_DIR the build directory (default build-sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
JOBS=${JOBS:-4}
BUILD_DIR=${BUILD_DIR:-build-sanitize}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVU_SANITIZE=ON -DTOVU_FUZZ=ON -DTOVU_WERROR=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# The program keeps its pixmaps until it exits, as do many tests, so leak
# reports are switched off for the suite; the fuzz targets release what they
# load and keep leak checking on.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_target() {
  local kind=$1
  local corpus="$work/corpus_$kind" log="$work/$kind.log"
  local dirs=("tests/fuzz/seeds/$kind")
  [ -d "tests/fixtures/$kind" ] && dirs+=("tests/fixtures/$kind")
  mkdir -p "$corpus"
  # No single allocation may pass the 64 MB that a failed load of a bomb
  # may take (tests/reader_regression_test.cpp): the targets accept pictures
  # of at most 16 MB, so a larger allocation is a reader or library taking
  # more than the picture needs.
  if "$BUILD_DIR/tests/fuzz/fuzz_$kind" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=64 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$work/${kind}_" "$corpus" "${dirs[@]}" >"$log" 2>&1; then
    echo "fuzz_$kind: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no finding"
  else
    echo "fuzz_$kind: FINDING"
    cat "$log"
    return 1
  fi
}
export -f run_target
export work BUILD_DIR FUZZ_SECONDS

# A target for every folder of seeds (tests/fuzz/CMakeLists.txt).
ls tests/fuzz/seeds |
  xargs -P "$JOBS" -I{} bash -c 'run_target {}'

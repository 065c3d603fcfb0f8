#!/bin/sh
# The exported looks in ImageMagick, G'MIC, ffmpeg and OpenColorIO on the
# image of all 2^24 8-bit colours (4096 x 4096), where the unit tests use a
# 512 x 512 random image: the same cases and expectations
# (tests/lut_clients_test.cpp), with one "[figure]" line per client and
# image. Takes a minute or two.
#   sh tools/lut_clients.sh [BUILD_DIR]     (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j 8 --target unit_tests main >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
LUT_CLIENT_FULL=1 "$build/tests/unit_tests" \
  --gtest_filter='Clients/LutClients.*:LutClientsIdentity.*' >"$log" 2>&1 || status=$?
grep -E '^\[figure\]|Failure|FAILED|PASSED' "$log" || true
[ "$status" -eq 0 ] || cat "$log" >&2
exit "$status"

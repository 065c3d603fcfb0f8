#!/bin/sh
# A 20000 x 20000 8-bit RGB picture (1.2 GB) through the program in every
# format that holds it (PPM, PIX, TIFF, PNG, JPEG), on a machine with 4 GB of
# available memory; the test suite runs the uncompressed formats only.
#   tools/huge_image_check.sh [BUILD_DIR]      (default build)
set -e
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
exec "$BUILD_DIR/tests/unit_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='HugeImage.DISABLED_TwentyThousandSquareLoadsAndIsProcessedInEveryFormat'

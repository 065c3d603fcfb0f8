#!/bin/sh
# Writes docs/explained.md and docs/explained_records.svg: what the film
# process does with the bundled curves, as curvetool explain tells it.
#   sh tools/make_explained.sh [CURVETOOL [OUT_DIR]]
# CURVETOOL defaults to build/curvetool, OUT_DIR to docs/ (beside tools/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$top/build/curvetool}
out=${2:-$top/docs}
mkdir -p "$out"
cd "$top"
report=$("$tool" explain curves --plot "$out/explained_records.svg")
{
  echo "# What the film process does with the bundled curves"
  echo
  echo "Made by \`curvetool explain curves --plot docs/explained_records.svg\`"
  echo "(\`sh tools/make_explained.sh\` writes this page again)."
  echo
  echo "The film colour matrix mixes every pixel first. The three records are then"
  echo "made from the pixel's spectrum through the separation filters and the film"
  echo "sensitivities, and turned back into a colour with the colour-matching"
  echo "functions; all of that after the film matrix is linear in the pixel, and the"
  echo "engine folds it into one 3x3 matrix, the collapsed matrix below. The last"
  echo "table is what the program writes for those 8-bit pixels."
  echo
  echo '```'
  printf '%s\n' "$report"
  echo '```'
  echo
  echo "The effective record sensitivities, separation filters x gain x film"
  echo "sensitivity:"
  echo
  echo "![effective record sensitivities](explained_records.svg)"
} >"$out/explained.md"

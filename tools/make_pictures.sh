#!/bin/sh
# Draws the pictures of the curve data set, curves/pictures/*.svg, from the
# curve files as the program reads them, with curvetool plot.
#   sh tools/make_pictures.sh [CURVETOOL [CURVE_DIR [OUT_DIR]]]
# CURVETOOL defaults to build/curvetool, CURVE_DIR to curves/ and OUT_DIR to
# CURVE_DIR/pictures (all beside tools/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$top/build/curvetool}
c=${2:-$top/curves}
out=${3:-$c/pictures}
mkdir -p "$out"
nm="--from 350 --to 790"

# shellcheck disable=SC2086
"$tool" plot $nm -o "$out/xyz_functions.svg" --title "Colour-matching functions (xyz_functions/)" \
  --ylabel "tristimulus value" --label xbar --label ybar --label zbar \
  "$c/xyz_functions/xbar.match" "$c/xyz_functions/ybar.match" "$c/xyz_functions/zbar.match"
# shellcheck disable=SC2086
"$tool" plot $nm -o "$out/wratten.svg" --title "Separation filters (wratten/): transmittance" \
  --ylabel "transmittance (fraction)" \
  --label "No. 61 green" --label "No. 32 magenta" --label "No. 12 yellow" \
  "$c/wratten/green61.cv" "$c/wratten/magenta32.cv" "$c/wratten/yellow12.cv"
# shellcheck disable=SC2086
"$tool" plot $nm -o "$out/kodak2393.svg" \
  --title "Print-film layers (kodak2393/): scaled linear sensitivity" \
  --ylabel "relative sensitivity" --label "red layer" --label "green layer" --label "blue layer" \
  "$c/kodak2393/red_bw.jpg.cv" "$c/kodak2393/green_bw.jpg.cv" "$c/kodak2393/blue_bw.jpg.cv"
# shellcheck disable=SC2086
"$tool" plot $nm -o "$out/dyes.svg" --title "Print dyes (dyes/): spectral density" \
  --ylabel "density" --label cyan --label magenta --label yellow \
  "$c/dyes/cyan.jpg.cv" "$c/dyes/mag.jpg.cv" "$c/dyes/yel.jpg.cv"
# shellcheck disable=SC2086
"$tool" plot $nm -o "$out/filmss.svg" \
  --title "Negative sensitivities (filmss/): scaled linear sensitivity" \
  --ylabel "sensitivity (scaled)" --label panchromatic --label orthochromatic \
  "$c/filmss/doubleX.jpg.cv" "$c/filmss/ortho_ilford.jpg.cv"
"$tool" plot -o "$out/hd.svg" \
  --title "Characteristic curve of the panchromatic negative (filmss/hd.jpg.cv)" \
  --label density "$c/filmss/hd.jpg.cv"

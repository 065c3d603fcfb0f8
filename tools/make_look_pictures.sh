#!/bin/sh
# Draws the before/after pictures of the look options in docs/: a real
# photograph (the astronaut portrait that python3-skimage ships) at 256 x 256,
# and what the film process makes of it bare, balanced, at half strength and
# with the dye-filter process, each written by the program as a small JPEG.
#   sh tools/make_look_pictures.sh [MAIN [OUT_DIR]]
# MAIN defaults to build/main, OUT_DIR to docs/ (both beside tools/).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
main=${1:-$top/build/main}
out=${2:-$top/docs}
photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
[ -r "$photo" ] || { echo "make_look_pictures: $photo missing (apt-get install python3-skimage)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# ImageMagick's own convert (not a stand-in of the same name).
convert=/usr/bin/convert
"$convert" "$photo" -resize 256x256 -depth 8 "$tmp/photo.ppm"
mkdir -p "$out"
run() {
  name=$1
  shift
  "$main" -q --curves "$top/curves" --quality 85 --strip "$@" "$tmp/photo.ppm" "$out/look_$name.jpg"
}
run before --strength 0
run bare
run balanced --balance white
run half --strength 0.5
run dye --process dye-filter
run dye_balanced --process dye-filter --balance white
ls -l "$out"/look_*.jpg

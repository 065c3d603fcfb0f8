#!/bin/sh
# Installs into a temporary prefix, moves the prefix, and runs the installed
# program from / : it must find its curves and give the bytes of a run from
# the tree.
#   sh tests/install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
cmake=$1
build=$2
src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
p="$work/moved"
for f in bin/main bin/three-strip bin/curvetool share/man/man1/main.1 share/man/man1/three-strip.1 \
    share/man/man1/curvetool.1 \
    share/three-strip/curves/wratten/green61.cv share/three-strip/curves/filmss/ortho_ilford.jpg.cv; do
  [ -e "$p/$f" ] || { echo "install lacks $f"; exit 1; }
done

(cd "$src" && "$build/main" examples/chart.ppm "$work/tree.ppm") >/dev/null
(cd / && "$p/bin/main" "$src/examples/chart.ppm" "$work/installed.ppm") >"$work/out.txt"
cmp "$work/tree.ppm" "$work/installed.ppm"
[ "$(cat "$work/out.txt")" = "takes around two minutes for a PAL resolution image" ]
(cd / && "$p/bin/three-strip" -q - - <"$src/examples/chart.ppm" >"$work/stream.ppm")
cmp "$work/tree.ppm" "$work/stream.ppm"
# curvetool finds the installed curves as main does.
(cd / && "$p/bin/curvetool" check) >"$work/check.txt"
grep -qx "$p/share/three-strip/curves: the curve files are usable" "$work/check.txt"

# A curves/ folder in the working directory changes nothing for the installed
# program: neither another user's edited but valid set nor an unrelated
# folder of that name.
mkdir -p "$work/edited" "$work/unrelated/curves/notes"
cp -r "$src/curves" "$work/edited/curves"
awk '{ print $1, $2 * 0.5 }' "$src/curves/wratten/green61.cv" >"$work/edited/curves/wratten/green61.cv"
for cwd in "$work/edited" "$work/unrelated"; do
  (cd "$cwd" && "$p/bin/main" "$src/examples/chart.ppm" "$work/cwd.ppm") >"$work/out.txt"
  cmp "$work/tree.ppm" "$work/cwd.ppm"
done
# Given with --curves, the working directory's set is read.
(cd "$work/edited" && "$p/bin/main" -q --curves curves "$src/examples/chart.ppm" "$work/cwd.ppm")
if cmp -s "$work/tree.ppm" "$work/cwd.ppm"; then echo "--curves curves was not read"; exit 1; fi

# With the data set gone, the message of a run without curves.
rm -r "$p/share/three-strip/curves"
status=0
(cd / && "$p/bin/main" "$src/examples/chart.ppm" "$work/none.ppm") >"$work/out.txt" || status=$?
[ "$status" = 1 ] || { echo "status $status without curves"; exit 1; }
grep -qx "File : curves/wratten/green61.cv does not exist" "$work/out.txt"
echo "installed program runs from a moved prefix"

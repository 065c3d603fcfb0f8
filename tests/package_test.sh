#!/bin/sh
# The packages cpack makes: the .deb installed with dpkg into a scratch root
# and removed again, the tarball unpacked and moved; from each, three-strip
# and the Python module give the bytes of the built main on the example,
# run from another directory.
#   sh tests/package_test.sh CPACK BUILD_DIR SOURCE_DIR MAIN PYTHON
set -eu
cpack=$1
build=$2
src=$3
main=$4
python=$5
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg installs into a scratch root only as root"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chart="$src/examples/chart.ppm"
"$main" -q --curves "$src/curves" "$chart" "$work/main.ppm"

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" -G "DEB;TGZ" >/dev/null
deb=$(ls "$work"/out/three-strip_*.deb)
tgz=$(ls "$work"/out/three-strip-*.tar.gz)

# What the package says it needs: the image libraries, the interpreter, NumPy.
depends=$(dpkg-deb -f "$deb" Depends)
for d in libtiff libjpeg libpng libexif libopenexr libwebp zlib1g python3-numpy; do
  echo "$depends" | grep -q "$d" || { echo "Depends lacks $d: $depends" >&2; exit 1; }
done

# $1 the prefix: three-strip from /, and the module, give main's bytes.
run_from() {
  (cd / && "$1/bin/three-strip" -q "$chart" "$work/deb.ppm")
  cmp "$work/main.ppm" "$work/deb.ppm"
  module=$(find "$1/lib" -name 'three_strip*.so')
  (cd / && PYTHONPATH=$(dirname "$module") "$python" -c '
import sys, three_strip
img = three_strip.Image.load(sys.argv[1])
img.array = three_strip.process(img.array)
img.save(sys.argv[2])' "$chart" "$work/py.ppm")
  cmp "$work/main.ppm" "$work/py.ppm"
  [ -f "$1/share/man/man1/three-strip.1" ]
  rm "$work/deb.ppm" "$work/py.ppm"
}

# The .deb in a scratch root (its maintainer scripts do nothing, so they run
# without a chroot; the dependencies are the machine's).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless -i "$deb" >/dev/null
dpkg --root="$root" -s three-strip | grep -q '^Status: install ok installed'
run_from "$root/usr"
dpkg --root="$root" --log=/dev/null --force-script-chrootless -r three-strip >/dev/null
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || { echo "left after removal: $left" >&2; exit 1; }

# The tarball, unpacked and moved.
mkdir "$work/tar"
tar -xzf "$tgz" -C "$work/tar"
mv "$work/tar/three-strip-"* "$work/moved"
run_from "$work/moved"
echo "the .deb installs, runs and goes; the tarball runs where it is put"

#!/bin/sh
# Installs into a temporary prefix, moves it, and builds programs of another
# project against the installed libraries: through the CMake package and
# through pkg-config, each against the shared libraries and the static ones.
# Every program must give the bytes of the installed main; the shared ones
# must load the libraries by their soname, the static ones must not.
#   sh tests/install_library_test.sh CMAKE BUILD_DIR SOURCE_DIR CXX [CXXFLAGS]
set -eu
cmake=$1
build=$2
src=$3
cxx=$4
flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
p="$work/moved"
curves="$p/share/three-strip/curves"
chart="$src/examples/chart.ppm"
(cd / && "$p/bin/main" -q "$chart" "$work/main.ppm")
libdir=$(dirname "$(find "$p" -name libthree-strip-film.so.1)")
readelf -d "$libdir/libthree-strip-film.so.1" | grep -q 'SONAME.*libthree-strip-film.so.1'

# $1 the program, $2 shared or static: the bytes of main, from the named
# curve set and (the one-call program with the shared library) from the one
# installed beside the library, run from another directory; linked the way
# $2 says. A static library cannot know where it was installed: its
# programs find the set of the prefix it was built for, or a named one.
check() {
  case $2 in
    shared) readelf -d "$1" | grep -q 'NEEDED.*libthree-strip-film.so.1' ;;
    static)
      if readelf -d "$1" | grep -q 'libthree-strip'; then
        echo "$1 needs a shared library of ours" >&2
        exit 1
      fi ;;
  esac
  case $(basename "$1") in
    *api*)
      if [ "$2" = shared ]; then
        (cd / && "$1" "$chart" "$work/out.ppm")
        cmp "$work/main.ppm" "$work/out.ppm"
        rm "$work/out.ppm"
      fi
      "$1" "$chart" "$work/out.ppm" "$curves" ;;
    *) "$1" "$curves" "$chart" "$work/out.ppm" ;;
  esac
  cmp "$work/main.ppm" "$work/out.ppm"
  rm "$work/out.ppm"
}

for kind in shared static; do
  static=OFF
  [ $kind = static ] && static=ON
  # The CMake package.
  "$cmake" -S "$src/tests/outside_project" -B "$work/outside-$kind" -DCMAKE_PREFIX_PATH="$p" \
    -DTHREE_STRIP_STATIC=$static -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  "$cmake" --build "$work/outside-$kind" >/dev/null
  check "$work/outside-$kind/film_one_image" $kind
  check "$work/outside-$kind/film_api_image" $kind

  # pkg-config.
  pc=three-strip
  [ $kind = static ] && pc=three-strip-static
  pcdir=$(dirname "$(find "$p" -name $pc.pc)")
  cflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags $pc)
  libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs $pc)
  for prog in film_one_image film_api_image; do
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 $flags $cflags "$src/tests/outside_project/$prog.cpp" $libs \
      -Wl,-rpath,"$libdir" -o "$work/pc-$kind-$prog"
    check "$work/pc-$kind-$prog" $kind
  done
done

# A missing curve set is the caller's to report: the one-call program says
# why and goes on to its own status.
status=0
"$work/outside-shared/film_api_image" "$chart" "$work/out.ppm" "$work/none" 2>"$work/err" ||
  status=$?
[ $status -eq 1 ]
grep -q "^film_api_image: $work/none/wratten/green61.cv: does not exist$" "$work/err"
# The Python module, installed under the prefix, finds the curve set
# installed beside it.
module=$(find "$p" -name 'three_strip*.so')
if [ -n "$module" ]; then
  (cd / && PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c '
import sys, three_strip
img = three_strip.Image.load(sys.argv[1])
img.array = three_strip.process(img.array)
img.save(sys.argv[2])' "$chart" "$work/py.ppm")
  cmp "$work/main.ppm" "$work/py.ppm"
fi
echo "programs of another project build against the installed libraries, shared and static"

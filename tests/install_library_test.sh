#!/bin/sh
# Installs into a temporary prefix, moves it, and builds a program of
# another project against the installed libraries, once through the CMake
# package and once through pkg-config; both programs must give the bytes of
# the installed main.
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
(cd / && "$p/bin/main" -q "$src/examples/chart.ppm" "$work/main.ppm")

# The CMake package.
"$cmake" -S "$src/tests/outside_project" -B "$work/outside" -DCMAKE_PREFIX_PATH="$p" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$work/outside" >/dev/null
"$work/outside/film_one_image" "$curves" "$src/examples/chart.ppm" "$work/cmake.ppm"
cmp "$work/main.ppm" "$work/cmake.ppm"

# pkg-config.
pcdir=$(dirname "$(find "$p" -name three-strip.pc)")
cflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags three-strip)
libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs three-strip)
# shellcheck disable=SC2086
"$cxx" -std=c++17 $flags $cflags "$src/tests/outside_project/film_one_image.cpp" $libs \
  -o "$work/pc_film"
"$work/pc_film" "$curves" "$src/examples/chart.ppm" "$work/pc.ppm"
cmp "$work/main.ppm" "$work/pc.ppm"
echo "a program of another project builds against the installed libraries"

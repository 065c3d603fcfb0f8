#!/bin/sh
# Installs the Debian packages a fresh machine lacks.
#   sh tools/setup.sh          what the build needs
#   sh tools/setup.sh --test   that, plus the test tools and the independent
#                              programs the tests run against what we write
set -e
BUILD="g++ cmake make pkg-config libtiff-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libexif-dev libopenexr-dev libwebp-dev libdeflate-dev liblcms2-dev
  pybind11-dev python3-dev"
TEST="python3 libgtest-dev clang clang-format libclang-rt-14-dev llvm ffmpeg imagemagick gmic
  opencolorio-tools netpbm libvips-tools libimage-exiftool-perl parallel openssh-server
  openssh-client rsync libtiff-tools liblcms2-utils
  openimageio-tools webp librsvg2-bin python3-skimage rawtherapee
  darktable libmagickcore-6.q16-6-extra emscripten node-acorn nodejs chromium
  python3-numpy python3-pytest python3-dask python3-distributed"
PACKAGES=$BUILD
[ "${1:-}" = "--test" ] && PACKAGES="$BUILD $TEST"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing

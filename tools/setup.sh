#!/bin/sh
# Installs what the build and the tests need on a Debian machine.
set -e
PACKAGES="g++ cmake make python3 libtiff-dev libjpeg62-turbo-dev libpng-dev libgtest-dev clang libclang-rt-14-dev llvm"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing

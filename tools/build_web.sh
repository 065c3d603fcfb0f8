#!/bin/sh
# Builds the preview page: the film library compiled to WebAssembly with
# Debian's emscripten, the curve set built into the module, and the page's
# own files beside it.
#   sh tools/build_web.sh [OUTDIR]      (default build-web/web)
# The module is one JavaScript file with the WebAssembly inside
# (film_module.js, for node and workers), also wrapped as a string in
# film_source.js, which a page opened from file:// can load with a script tag
# and start workers from. The arithmetic is the native build's: no fast-math,
# no contraction (-ffp-contract=off). WebAssembly SIMD (-msimd128) is on: the
# compiler runs the engine's block loops four lanes at a time, each lane
# operation the IEEE operation of the scalar code, with no fused multiply-add
# in the instruction set (relaxed SIMD stays off), so the values are those of
# a scalar build; tests/web_engine_test.js holds the bytes to main's.
# TOVU_WEB_CFLAGS adds flags (-mno-simd128 for browsers without SIMD).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-web/web}
mkdir -p "$out"
out=$(cd "$out" && pwd)
: "${EMCC:=emcc}"
# Debian's emscripten finds its node modules (acorn and others) here.
NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export NODE_PATH
# Debian's emscripten brings its system libraries built (a frozen cache):
# nothing is built or cached outside the build directory.
obj=$(dirname "$out")/obj
mkdir -p "$obj"

sources="
pixmap/record/TovuPixmap.cpp
pixmap/record/TovuAssert.cpp
pixmap/files/OutputStream.cpp
pixmap/files/FailureReport.cpp
film/reference/curve.cpp
film/reference/matrix.cpp
film/reference/pixels.cpp
film/reference/point.cpp
film/reference/spectral.cpp

film/engine/film_engine.cpp
film/engine/film_shortcut.cpp
film/engine/film_tables.cpp
film/engine/pixel_copy.cpp
film/engine/sample_steps.cpp
film/curves/curve_checks.cpp
film/curves/film_curves.cpp
film/run/film_run.cpp
film/lut/cube_file.cpp
film/lut/lut_lattice.cpp
web/film_wasm.cpp
web/wasm_system.cpp"
includes="-I$top/pixmap/record -I$top/pixmap/files -I$top/pixmap/metadata -I$top/pixmap/formats
 -I$top/film/reference -I$top/film/engine -I$top/film/curves -I$top/film/run -I$top/film/lut -I$top/cli"
flags="-std=c++17 -O2 -Wall -Wextra -ffp-contract=off -fno-fast-math -msimd128 ${TOVU_WEB_CFLAGS:-}"
# Warnings are errors where the native build has them so (TOVU_WERROR, as CI
# sets it).
case "${TOVU_WERROR:-}" in ON | on | 1 | TRUE | true | YES | yes) flags="$flags -Werror" ;; esac

objects=""
pids=""
for s in $sources; do
  o="$obj/$(echo "$s" | tr / _).o"
  objects="$objects $o"
  # shellcheck disable=SC2086
  "$EMCC" $flags $includes -c "$top/$s" -o "$o" &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
[ $status -eq 0 ] || exit 1

# The curve files of the set (all but the pictures and the notes), under
# /curves in the module.
embeds=""
for f in $(cd "$top/curves" && find . -type f ! -path './pictures/*' ! -name README.md | sort); do
  embeds="$embeds --embed-file $top/curves/$f@/curves/${f#./}"
done

# shellcheck disable=SC2086
"$EMCC" $flags $objects $embeds -o "$out/film_module.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createFilmModule -sSINGLE_FILE=1 \
  -sENVIRONMENT=web,worker,node -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB \
  -sEXPORTED_FUNCTIONS=_film_load_curves,_film_message,_film_alloc,_film_free,_film_run,_film_cube,_malloc,_free \
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,HEAPU8

# The module as a string for workers started from a page on file://.
node -e '
const fs = require("fs");
const src = fs.readFileSync(process.argv[1], "utf8");
fs.writeFileSync(process.argv[2], "self.FILM_MODULE_SOURCE = " + JSON.stringify(src) + ";\n");
' "$out/film_module.js" "$out/film_source.js"

for f in index.html page.css page.js; do
  [ -f "$top/web/$f" ] && cp "$top/web/$f" "$out/"
done
echo "web page in $out"

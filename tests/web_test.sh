#!/bin/sh
# The preview page: builds the WebAssembly module (tools/build_web.sh) into
# the build tree, holds it to the program's bytes under node, then drives the
# page in headless chromium (web_page_test.js).
#   sh web_test.sh MAIN BUILD_DIR SOURCE_DIR
# Without emscripten, node or chromium the test is skipped (status 77) with
# the reason, except in CI (CI set), where tools/setup.sh --test installed
# them and their absence is a failure.
set -e
main=$1 build=$2 top=$3
missing=""
command -v emcc >/dev/null 2>&1 || missing="$missing emscripten"
command -v node >/dev/null 2>&1 || missing="$missing node"
command -v chromium >/dev/null 2>&1 || missing="$missing chromium"
if [ -n "$missing" ]; then
  if [ -n "${CI:-}" ]; then
    echo "web test: missing in CI:$missing (tools/setup.sh --test installs them)" >&2
    exit 1
  fi
  echo "web test skipped: not installed:$missing (sh tools/setup.sh --test)"
  exit 77
fi
sh "$top/tools/build_web.sh" "$build/web" >"$build/web_build.log" 2>&1 || {
  cat "$build/web_build.log" >&2
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
node "$top/tests/web_engine_test.js" "$build/web/film_module.js" "$main" "$tmp" "$top"
node "$top/tests/web_page_test.js" "$build/web" "$main" "$top" "$tmp" "$build/web_page.png"

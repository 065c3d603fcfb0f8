#!/bin/sh
# Fails when a C++ file of the tree is not laid out as .clang-format says.
# Run `clang-format -i FILE...` on the files it names.
cd "$(dirname "$0")/.." || exit 1
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

#!/usr/bin/env bash
# Runs clang-tidy 19 with the project's .clang-tidy over the product's sources
# (not tests), on the compile commands of a build folder made with clang 19
# (default build/clang, from `cmake --preset clang`).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/clang}
tidy=$(command -v clang-tidy-19 || true)
if [ -z "$tidy" ]; then
  echo "check-tidy: clang-tidy-19 is missing (Debian package clang-tidy-19)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: no $build/compile_commands.json (configure it first: cmake --preset clang)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files 'src/*.cpp' 'adapter/*.cpp')
"$tidy" -p "$build" --quiet "${files[@]}"

#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the product's sources
# (not tests), on the compile commands of a build folder (default build/dev).
# clang 16 reads the C++23 library headers of g++ 12 once told that its
# concepts are complete.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ]; then
  echo "check-tidy: clang-tidy-16 is missing (Debian package clang-tidy-16)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files 'src/*.cpp' 'adapter/*.cpp')
"$tidy" -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option \
  "${files[@]}"

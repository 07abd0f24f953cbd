#!/usr/bin/env bash
# Installs the adapter runtime into a temporary prefix, checks what was
# installed, then builds the release-gate example as a project of its own
# against that prefix (from a copy outside this checkout, so nothing but the
# installed package can serve it), runs its tests and runs the built adapter
# once on a state file. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/pkg

work=$(mktemp -d "${TMPDIR:-/tmp}/orvale-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "== build and install the runtime into $prefix"
# A fresh build folder: a cache left by an earlier run must not decide anything.
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVALE_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$build" -j2
cmake --install "$build"

echo "== installed files"
# Exactly the public headers: every one of include/, and nothing from src/.
diff -u <(cd include && find . -type f | sort) <(cd "$prefix/include" && find . -type f | sort) ||
  fail "the installed headers differ from include/"
expected=(
  bin/kestrune-scan-mode
  lib/cmake/orvale/orvaleConfig.cmake
  lib/cmake/orvale/orvaleConfigVersion.cmake
  lib/cmake/orvale/orvaleTargets.cmake
)
for m in sys json cliopt log sdk; do expected+=("lib/liborvale_$m.a"); done
if [ -f adapter/kestrune-scan-mode.1 ]; then expected+=(share/man/man1/kestrune-scan-mode.1); fi
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "missing from the package: $f"
done
for t in base warnings sys json cliopt log sdk; do
  grep -q "^add_library(orvale::$t " "$prefix/lib/cmake/orvale/orvaleTargets.cmake" ||
    fail "orvale::$t is not exported"
done
# The package must not point back into the checkout it was built from.
if grep -rn "$root" "$prefix/lib/cmake/orvale"; then fail "the package refers to $root"; fi
echo "all present"

echo "== build the example against the package"
cp -R examples/release-gate "$work/release-gate"
cmake -S "$work/release-gate" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
found=$(sed -n 's/^orvale_DIR:PATH=//p' "$work/build/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/orvale" ] || fail "find_package(orvale) found '$found', not the package in $prefix"
cmake --build "$work/build" -j2
ctest --test-dir "$work/build" --output-on-failure

echo "== run the example adapter"
cp examples/release-gate/state.json "$work/state.json"
set +e
"$work/build/release-gate" "$work/state.json" >"$work/stdout" 2>"$work/stderr"
code=$?
set -e
# The rewrite keeps only the adapter's own keys: the orchestrator section and
# "tests.count" are dropped.
cat >"$work/expected.json" <<'EOF'
{
  "tests": {
    "passed": true
  },
  "release": true
}
EOF
[ "$code" -eq 0 ] || fail "release-gate exited with $code, not 0"
[ ! -s "$work/stdout" ] || fail "release-gate wrote to standard output: $(cat "$work/stdout")"
[ ! -s "$work/stderr" ] || fail "release-gate wrote to standard error: $(cat "$work/stderr")"
diff -u "$work/expected.json" "$work/state.json" || fail "release-gate left another state file"
echo "exit code 0, state file as expected"

echo "== package check passed"

#!/usr/bin/env bash
# Builds the Debian packages the way a user would build the project (a plain
# Release build with Ninja, no preset), unpacks them into a scratch root (dpkg
# -x: the machine's package database is not touched) and checks them as
# installed software:
#   - each package holds exactly the files it should;
#   - the installed adapter rewrites examples/state.json as expected, carries
#     no part of the pattern engine, and the document schema it ships accepts
#     that file;
#   - every example under examples/ (a folder with a CMakeLists.txt) is copied
#     out of this checkout, built against the installed SDK with CMake and its
#     tests run, with g++ and with clang++-19; release-gate is also run once;
#   - a one-file adapter builds with `pkg-config --cflags --libs orvale` and a
#     plain compiler command, with both compilers, and runs.
# Exits non-zero on the first failure. Needs ninja, dpkg-deb, pkg-config and
# clang++-19 (tools/install-deps.sh). TMPDIR: where the scratch root goes.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=build/pkg

work=$(mktemp -d "${TMPDIR:-/tmp}/orvale-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "== build the packages (plain Release build, Ninja, cpack)"
# A fresh build folder: a cache left by an earlier run must not decide anything.
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORVALE_BUILD_TESTS=OFF -DORVALE_STATIC=ON
cmake --build "$build" -j2
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
adapter_deb=$build/kestrune-scan-mode_${version}_$arch.deb
dev_deb=$build/liborvale-dev_${version}_$arch.deb
[ -f "$adapter_deb" ] || fail "no $adapter_deb"
[ -f "$dev_deb" ] || fail "no $dev_deb"

echo "== package contents"
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./||' | sort; }
diff -u <(printf '%s\n' usr/bin/kestrune-scan-mode usr/share/man/man1/kestrune-scan-mode.1 \
  usr/share/orvale/schemas/kestrune-scan-mode.schema.json) <(files_of "$adapter_deb") ||
  fail "the adapter package holds other files"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# The modules, as the top-level CMakeLists.txt lists them (one static library
# each), and the header-only base they all link.
read -r -a modules <<<"$(sed -n 's/^set(ORVALE_MODULES \(.*\))$/\1/p' CMakeLists.txt)"
[ "${#modules[@]}" -gt 0 ] || fail "no ORVALE_MODULES list in CMakeLists.txt"
{
  git ls-files include | sed 's|^|usr/|'
  for m in "${modules[@]}"; do echo "usr/$libdir/liborvale_$m.a"; done
  for f in orvaleConfig orvaleConfigVersion orvaleTargets orvaleTargets-release; do
    echo "usr/$libdir/cmake/orvale/$f.cmake"
  done
  echo "usr/$libdir/pkgconfig/orvale.pc"
} | sort >"$work/dev.expected"
# The CMake package may bring modules of its own (*.cmake) beside its four files.
files_of "$dev_deb" | grep -v "^usr/$libdir/cmake/orvale/[^/]*\.cmake$" >"$work/dev.actual.other" || true
grep -v "^usr/$libdir/cmake/orvale/" "$work/dev.expected" >"$work/dev.expected.other"
diff -u "$work/dev.expected.other" "$work/dev.actual.other" || fail "the SDK package holds other files"
for f in $(grep "^usr/$libdir/cmake/orvale/" "$work/dev.expected"); do
  files_of "$dev_deb" | grep -qx "$f" || fail "the SDK package lacks $f"
done
dpkg-deb -f "$adapter_deb" Package Version Architecture
dpkg-deb -f "$dev_deb" Package Version Architecture Depends

echo "== unpack into $root"
dpkg -x "$adapter_deb" "$root"
dpkg -x "$dev_deb" "$root"
# The modules are exported; the warnings target is a detail of this build.
targets=$root/usr/$libdir/cmake/orvale/orvaleTargets.cmake
for t in base "${modules[@]}"; do
  grep -q "^add_library(orvale::$t " "$targets" || fail "orvale::$t is not exported"
done
if grep -n "warnings" "$targets"; then fail "the warnings target leaks into the package"; fi
# The package must not point back into the checkout it was built from.
if grep -rn "$src" "$root/usr/$libdir/cmake/orvale" "$root/usr/$libdir/pkgconfig"; then
  fail "the package refers to $src"
fi

echo "== run the installed adapter on examples/state.json"
cp examples/state.json "$work/state.json"
# run PROGRAM STATEFILE WANT_CODE WANT_FILE: the program must exit with
# WANT_CODE, write nothing, and leave exactly WANT_FILE.
run() {
  local code=0
  "$1" "$2" >"$work/stdout" 2>"$work/stderr" || code=$?
  [ "$code" -eq "$3" ] || fail "$1 exited with $code, not $3"
  [ ! -s "$work/stdout" ] || fail "$1 wrote to standard output: $(cat "$work/stdout")"
  [ ! -s "$work/stderr" ] || fail "$1 wrote to standard error: $(cat "$work/stderr")"
  diff -u "$4" "$2" || fail "$1 left another state file"
}
# Only the adapter's own keys stay; "<", ">" and "&" are written escaped.
cat >"$work/state.expected" <<'JSON'
{
  "environment": {
    "scan": {
      "pull": true
    }
  },
  "kestrune": {
    "scan": {
      "full": false
    }
  },
  "adapters": [
    {
      "name": "lint",
      "note": "a\u003cb \u0026\u0026 c\u003ed",
      "args": [
        1,
        2.50
      ]
    },
    "plain text",
    null
  ]
}
JSON
run "$root/usr/bin/kestrune-scan-mode" "$work/state.json" 0 "$work/state.expected"
echo "exit code 0, state file as expected"
# Its record declares no pattern: the pattern engine stays out of it.
if nm -C "$root/usr/bin/kestrune-scan-mode" 2>/dev/null | grep -q "re2::"; then
  fail "kestrune-scan-mode carries RE2, though its record declares no pattern"
fi

echo "== the shipped schema accepts examples/state.json and refuses a mismatch"
/usr/bin/python3 - "$root/usr/share/orvale/schemas/kestrune-scan-mode.schema.json" examples/state.json <<'PY'
import json, sys
import jsonschema
with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
with open(sys.argv[2]) as f:
    validator.validate(json.load(f))
if validator.is_valid({"environment": {"scan": {"pull": "yes"}}}):
    sys.exit("the schema accepts a text for environment.scan.pull")
PY

for cxx in g++ clang++-19; do
  for example in examples/*/; do
    name=$(basename "$example")
    [ -f "$example/CMakeLists.txt" ] || continue
    echo "== example $name with $cxx, against the installed SDK"
    copy=$work/$cxx/$name
    mkdir -p "$work/$cxx"
    cp -R "$example" "$copy"
    cmake -S "$copy" -B "$copy/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr"
    found=$(sed -n 's/^orvale_DIR:PATH=//p' "$copy/build/CMakeCache.txt")
    [ "$found" = "$root/usr/$libdir/cmake/orvale" ] || fail "find_package(orvale) found '$found', not the package in $root"
    cmake --build "$copy/build" -j2
    ctest --test-dir "$copy/build" --output-on-failure
  done

  echo "== run release-gate built with $cxx"
  # The rewrite keeps only the adapter's own keys: the orchestrator section
  # and "tests.count" are dropped.
  cp examples/release-gate/state.json "$work/gate.json"
  cat >"$work/gate.expected" <<'JSON'
{
  "tests": {
    "passed": true
  },
  "release": true
}
JSON
  run "$work/$cxx/release-gate/build/release-gate" "$work/gate.json" 0 "$work/gate.expected"
  echo "exit code 0, state file as expected"

  echo "== a one-file adapter with a member of every kind, pkg-config and $cxx"
  cat >"$work/flip.cpp" <<'CPP'
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvale/json/codec.h"
#include "orvale/json/fields.h"
#include "orvale/sdk/sdk.h"

namespace json = orvale::json;

// A record with a member of every kind the runtime reads and writes.
struct Target {
  std::string Name;
  std::uint32_t Weight = 0;
  json::UndeclaredMembers Others;  // kept and written back after "name" and "weight"
  static constexpr auto keepUndeclared = &Target::Others;
  // The pattern brings RE2 in, through the package's own dependency on it.
  static constexpr auto fields = std::tuple{json::field("name", &Target::Name, json::none, {}, {.pattern = "^[a-z]+$"}),
                                            json::field("weight", &Target::Weight)};
};

struct State {
  bool On = false;
  std::string Text;
  std::int64_t Big = 0;
  std::int32_t Small = 0;
  std::uint64_t Count = 0;
  double Ratio = 0;
  json::RawValue Extra;
  std::optional<std::int32_t> Maybe;
  std::vector<Target> Targets;
  std::map<std::string, std::vector<double>> Series;
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{
      json::field("on", &State::On),         json::field("text", &State::Text),
      json::field("big", &State::Big),       json::field("small", &State::Small),
      json::field("count", &State::Count),   json::field("ratio", &State::Ratio),
      json::field("extra", &State::Extra),   json::field("maybe", &State::Maybe),
      json::field("targets", &State::Targets), json::field("series", &State::Series)};
};

std::int64_t flip(State* state) {
  state->On = !state->On;
  return state->On ? 0 : 4;
}

int main() {
  State state;
  orvale::sdk::New("Flip", &state)->Run(&flip);
  return 0;
}
CPP
  # shellcheck disable=SC2046 # the flags are words
  PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig "$cxx" -std=c++23 -o "$work/flip" "$work/flip.cpp" \
    $(PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig pkg-config --cflags --libs orvale)
  cat >"$work/flip.json" <<'JSON'
{"on": false, "other": 1, "text": "a<b \u00e9", "big": -9223372036854775808, "small": 2147483647,
 "count": 18446744073709551615, "ratio": 1e21, "extra": {"k": [1, 2.50]}, "maybe": null,
 "targets": [{"name": "eu", "weight": 2, "zone": "west"}], "series": {"b": [0.1, -0], "a": []}}
JSON
  # Every kind written back by its rules; "other" is dropped, the target's
  # undeclared "zone" kept, map keys sorted, 1e21 and -0 in their shortest form.
  for on in true false; do
    cat >"$work/flip.$on" <<JSON
{
  "on": $on,
  "text": "a\\u003cb é",
  "big": -9223372036854775808,
  "small": 2147483647,
  "count": 18446744073709551615,
  "ratio": 1e+21,
  "extra": {
    "k": [
      1,
      2.50
    ]
  },
  "maybe": null,
  "targets": [
    {
      "name": "eu",
      "weight": 2,
      "zone": "west"
    }
  ],
  "series": {
    "a": [],
    "b": [
      0.1,
      -0
    ]
  }
}
JSON
  done
  run "$work/flip" "$work/flip.json" 0 "$work/flip.true"
  run "$work/flip" "$work/flip.json" 4 "$work/flip.false"
  echo "exit codes 0 then 4, state file as expected"
done

echo "== package check passed"

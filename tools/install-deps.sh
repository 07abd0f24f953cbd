#!/usr/bin/env bash
# Installs what the build and the checks need beyond g++, CMake, GoogleTest and
# Google Benchmark, with apt-get only, and only what is missing. With --build,
# only what the build itself needs (libre2-dev): README's set-up commands run
# that first. Without it, that and what the checks need:
#   strace, setpriv (util-linux)   the fault-injection suite
#   taskset (util-linux)           the tests on one processor
#   acl, attr, e2fsprogs           its ACL, extended attribute, file flag and
#                                  ext3 image cases
#   btrfs-progs, xfsprogs          its nearly full copy-on-write image cases
#   bindfs                         its FUSE folder case
#   libcap2-bin                    its file capability case
#   groff                          the man page check
#   clang-19, clang-tidy-19        the second compiler, the static analysis
#   libclang-rt-19-dev             the fuzzers' runtime
#   clang-format-14                the layout check
#   ninja-build                    the plain build of the package check
#   pkg-config, dpkg-dev           the one-file consumer, the Debian packages
#   python3-jsonschema             the schema checks of the package check and
#                                  of deploy-plan (for /usr/bin/python3)
#   python3-rfc3339                the check of "format": "date-time" that
#                                  deploy-plan's schema test gives jsonschema
#   libre2-dev                     the build itself: RE2, the linear-time
#                                  engine that matches declared patterns
set -euo pipefail
need=()
dpkg-query -W -f='${Status}' libre2-dev 2>/dev/null | grep -q 'install ok installed' || need+=(libre2-dev)
if [ "${1:-}" != --build ]; then
command -v strace >/dev/null 2>&1 || need+=(strace)
command -v setpriv >/dev/null 2>&1 || need+=(util-linux)
command -v taskset >/dev/null 2>&1 || need+=(util-linux)
command -v setfacl >/dev/null 2>&1 || need+=(acl)
command -v setfattr >/dev/null 2>&1 || need+=(attr)
command -v mkfs.ext3 >/dev/null 2>&1 || need+=(e2fsprogs)
command -v mkfs.btrfs >/dev/null 2>&1 || need+=(btrfs-progs)
command -v mkfs.xfs >/dev/null 2>&1 || need+=(xfsprogs)
command -v bindfs >/dev/null 2>&1 || need+=(bindfs)
command -v setcap >/dev/null 2>&1 || need+=(libcap2-bin)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v clang++-19 >/dev/null 2>&1 || need+=(clang-19)
[ -e /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-x86_64.a ] || need+=(libclang-rt-19-dev)
command -v clang-format-14 >/dev/null 2>&1 || need+=(clang-format-14)
command -v clang-tidy-19 >/dev/null 2>&1 || need+=(clang-tidy-19)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || need+=(python3-jsonschema)
/usr/bin/python3 -c 'import pyrfc3339' >/dev/null 2>&1 || need+=(python3-rfc3339)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing ${need[*]}; run as root or install them" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

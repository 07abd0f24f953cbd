#!/usr/bin/env bash
# Renders the adapter's man page and fails on any warning from the
# formatter. Needs groff (Debian: groff-base).
set -euo pipefail
cd "$(dirname "$0")/.."
page=${1:-adapter/kestrune-scan-mode.1}
if ! command -v groff >/dev/null 2>&1; then
  echo "check-man: groff is missing (Debian package groff-base)" >&2
  exit 1
fi
# -ww turns on every warning; -z formats without output. Warnings go to
# standard error, and any output there fails the check.
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1 >/dev/null) || {
  printf '%s\n' "$warnings" >&2
  echo "check-man: groff failed on $page" >&2
  exit 1
}
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  echo "check-man: $page renders with warnings" >&2
  exit 1
fi
echo "check-man: $page renders without warnings"

#!/usr/bin/env bash
# Builds the fuzz harnesses (fuzz preset) and runs each for a bounded time.
#
#   fuzz/run.sh [SECONDS] [HARNESS...]
#
# SECONDS is the time per harness (default 60); without HARNESS names all
# four run: option_parser quote reader raw_writer. Each fuzzer works on a
# copy of its committed corpus in fuzz-work/ (the committed corpus never
# grows), with the dictionary of fuzz/dict/ that fits it, and also replays
# fuzz/regressions/<harness>/. A crasher is kept in
# fuzz-work/<harness>/ and its path printed; copied into
# fuzz/regressions/<harness>/ it becomes part of the replay test. Every
# harness runs even after one failed; the script exits 1 when any of them
# found something.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
case $seconds in
  '' | *[!0-9]*)
    echo "usage: fuzz/run.sh [SECONDS] [HARNESS...]" >&2
    exit 2
    ;;
esac
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(option_parser quote reader raw_writer)

if ! command -v clang++-19 >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++-19 is missing (Debian packages clang-19 and libclang-rt-19-dev)" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null || exit 1
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build --preset fuzz --target "${targets[@]}" || exit 1

work=fuzz-work
failed=()
summary=()
for h in "${harnesses[@]}"; do
  dir=$work/$h
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp -R "fuzz/corpus/$h/." "$dir/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/")
  case $h in
    reader | raw_writer) options+=(-dict=fuzz/dict/json.dict) ;;
    option_parser) options+=(-dict=fuzz/dict/option_parser.dict) ;;
  esac
  inputs=("$dir/corpus")
  [ -d "fuzz/regressions/$h" ] && inputs+=("fuzz/regressions/$h")

  echo "== fuzz_$h for ${seconds}s"
  start=$(date +%s)
  build/fuzz/fuzz/fuzz_$h "${options[@]}" "${inputs[@]}" >"$dir/log" 2>&1
  status=$?
  elapsed=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$dir/log" | tail -n 1)
  line="fuzz_$h: ${runs:-0} executions in ${elapsed} s"
  if [ $status -ne 0 ]; then
    failed+=("$h")
    line+=", FOUND A FAILURE (exit $status), log $dir/log"
    for a in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
      [ -e "$a" ] && line+=", input $a"
    done
    tail -n 40 "$dir/log"
  fi
  echo "$line"
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "no findings"

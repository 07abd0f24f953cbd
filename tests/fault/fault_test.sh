#!/usr/bin/env bash
# fault_test.sh ADAPTER: runs the adapter under real faults and checks, for
# each, the exact line on standard output, the exit code, and that the state
# file holds exactly the old bytes (failure) or exactly the new bytes
# (success), with its permission bits, owner and links kept and no temporary
# file left beside it. Prints "N passed, M failed".
set -u
adapter=$(readlink -f "$1")
work=$(mktemp -d /tmp/fault-XXXXXX)
chmod 755 "$work"
passed=0 failed=0 skipped=0
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

old='{"environment":{"scan":{"pull":true}},"adapters":[{"k":"v"}]}'
new='{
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
      "k": "v"
    }
  ]
}'

am_root() { [ "$(id -u)" = 0 ]; }
have() { command -v "$1" >/dev/null 2>&1; }

# check NAME DIR EXPECTED_EXIT EXPECTED_STDOUT EXPECTED_CONTENT_FILE GOT_EXIT GOT_STDOUT [EXPECTED_STAT]
# Compares outcome, state file bytes, stat fields (mode:uid:gid:links) and
# the folder's listing (only the state file and what the case put there).
check() {
  local name=$1 dir=$2 want_exit=$3 want_out=$4 want_file=$5 got_exit=$6 got_out=$7 want_stat=${8:-}
  local problems=""
  [ "$got_exit" = "$want_exit" ] || problems+=" exit $got_exit (want $want_exit);"
  [ "$got_out" = "$want_out" ] || problems+=" stdout [$got_out] (want [$want_out]);"
  cmp -s "$dir/state.json" "$want_file" || problems+=" state file differs;"
  if [ -n "$want_stat" ]; then
    local st; st=$(stat -L -c '%a:%u:%g:%h' "$dir/state.json")
    [ "$st" = "$want_stat" ] || problems+=" stat $st (want $want_stat);"
  fi
  if ls -A "$dir" | grep -q '\.tmp-'; then problems+=" temporary file left: $(ls -A "$dir" | tr '\n' ' ');"; fi
  if [ -z "$problems" ]; then
    passed=$((passed + 1)); echo "ok   $name"
  else
    failed=$((failed + 1)); echo "FAIL $name:$problems"
  fi
}
skip() { skipped=$((skipped + 1)); echo "skip $1: $2"; }

# fresh NAME: a new folder holding state.json with the old bytes, and the
# files old.json and new.json to compare with (outside the folder).
fresh() {
  local d="$work/$1"
  mkdir -p "$d/case"
  printf '%s' "$old" > "$d/old.json"
  printf '%s\n' "$new" > "$d/new.json"
  cp "$d/old.json" "$d/case/state.json"
  echo "$d"
}

# run DIR [PREFIX...]: runs the adapter in DIR/case on state.json; sets
# got_exit and got_out.
run() {
  local d=$1; shift
  got_out=$(cd "$d/case" && "$@" "$adapter" state.json 2>/dev/null)
  got_exit=$?
}

# 1. Failing writes, injected into the save's write calls only (the log
# line goes out with write(2), the save with pwrite64).
if have strace; then
  for e in ENOSPC:"no space left on device" EIO:"input/output error" EDQUOT:"disc quota exceeded"; do
    errno=${e%%:*} text=${e#*:}
    d=$(fresh "inject-$errno")
    run "$d" strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error="$errno"
    check "write fails with $errno" "$d/case" 1 "write state.json: $text" "$d/old.json" "$got_exit" "$got_out"
  done
  d=$(fresh inject-rename)
  run "$d" strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EXDEV
  check "rename fails" "$d/case" 1 "write state.json: invalid cross-device link" "$d/old.json" "$got_exit" "$got_out"
else
  skip "injected write failures" "strace is not installed"
fi

# 2. A file-size limit below the new document's size.
d=$(fresh fsize)
run "$d" bash -c 'ulimit -f 0; exec "$@"' limit
check "file-size limit" "$d/case" 1 "write state.json: file too large" "$d/old.json" "$got_exit" "$got_out"

# 3. Links and ownership, on success.
d=$(fresh symlink)
mv "$d/case/state.json" "$d/case/target.json"
ln -s target.json "$d/case/state.json"
run "$d"
if [ -L "$d/case/state.json" ] && cmp -s "$d/case/target.json" "$d/new.json"; then :; else got_exit="link replaced"; fi
check "symbolic link followed, link kept" "$d/case" 0 "" "$d/new.json" "$got_exit" "$got_out"

d=$(fresh hardlink)
ln "$d/case/state.json" "$d/other.json"
ino=$(stat -c %i "$d/case/state.json")
run "$d"
[ "$(stat -c %i "$d/case/state.json")" = "$ino" ] && cmp -s "$d/other.json" "$d/new.json" || got_exit="link broken"
check "hard-linked file rewritten in place" "$d/case" 0 "" "$d/new.json" "$got_exit" "$got_out" "644:$(id -u):$(id -g):2"

d=$(fresh mode)
chmod 600 "$d/case/state.json"
run "$d"
check "permission bits kept" "$d/case" 0 "" "$d/new.json" "$got_exit" "$got_out" "600:$(id -u):$(id -g):1"

# 4. Cases that need root: mounts and other users.
if am_root; then
  d=$(fresh owner)
  chown 65534:65534 "$d/case/state.json"; chmod 640 "$d/case/state.json"
  run "$d"
  check "file of another owner keeps owner and bits" "$d/case" 0 "" "$d/new.json" "$got_exit" "$got_out" "640:65534:65534:1"

  if have setpriv; then
    nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    d=$(fresh unprivileged)
    chmod 755 "$d" "$d/case"; chmod 644 "$d/case/state.json"
    run "$d" "${nobody[@]}"
    check "permission denied" "$d/case" 1 "open state.json: permission denied" "$d/old.json" "$got_exit" "$got_out"

    # Writable file in a folder the user cannot write: no temporary file can
    # be made, so the file is rewritten in place.
    d=$(fresh unwritable-folder)
    chmod 755 "$d" "$d/case"; chmod 666 "$d/case/state.json"
    ino=$(stat -c %i "$d/case/state.json")
    run "$d" "${nobody[@]}"
    [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] || got_exit="replaced"
    check "no temporary file possible: written in place" "$d/case" 0 "" "$d/new.json" "$got_exit" "$got_out" "666:0:0:1"
  else
    skip "unprivileged runs" "setpriv is not installed"
  fi

  d=$(fresh readonly)
  mkdir "$d/ro"
  if mount --bind "$d/case" "$d/ro" 2>/dev/null && mount -o remount,ro,bind "$d/ro" 2>/dev/null; then
    mounts+=("$d/ro")
    got_out=$(cd "$d/ro" && "$adapter" state.json 2>/dev/null); got_exit=$?
    check "read-only file system" "$d/ro" 1 "open state.json: read-only file system" "$d/old.json" "$got_exit" "$got_out"
  else
    skip "read-only file system" "bind mounts are not allowed here"
  fi

  # A tiny file system that the new text does not fit on, for both ways of
  # saving: through a temporary file, and in place for a hard-linked file.
  for how in replace in-place; do
    d=$(fresh "full-$how")
    mkdir "$d/mnt"
    if mount -t tmpfs -o size=12k tmpfs "$d/mnt" 2>/dev/null; then
      mounts+=("$d/mnt")
      # 8 KiB of compact list elements become about 28 KiB once indented.
      big=$(python3 -c 'print("{\"adapters\":[" + ",".join(["1"] * 4000) + "]}", end="")')
      printf '%s' "$big" > "$d/old.json"
      printf '%s' "$big" > "$d/mnt/state.json"
      [ "$how" = in-place ] && ln "$d/mnt/state.json" "$d/mnt/link.json"
      got_out=$(cd "$d/mnt" && "$adapter" state.json 2>/dev/null); got_exit=$?
      check "full file system ($how)" "$d/mnt" 1 "write state.json: no space left on device" "$d/old.json" "$got_exit" "$got_out"
    else
      skip "full file system" "tmpfs cannot be mounted here"
    fi
  done
else
  skip "owner, unprivileged, read-only and full file system cases" "not root"
fi

# 5. Inputs at the edges.
edge() {  # edge NAME CONTENT_FILE EXPECTED_EXIT EXPECTED_STDOUT [PATH]
  local name=$1 content=$2 want_exit=$3 want_out=$4 path=${5:-}
  local d="$work/edge-$name"; mkdir -p "$d/case"
  cp "$content" "$d/case/state.json"; cp "$content" "$d/old.json"
  if [ -n "$path" ]; then
    got_out=$(cd "$d/case" && "$adapter" "$path" 2>/dev/null); got_exit=$?
  else
    run "$d"
  fi
  check "$name" "$d/case" "$want_exit" "$want_out" "$d/old.json" "$got_exit" "$got_out"
}
: > "$work/empty"
edge "empty file" "$work/empty" 1 "unexpected end of JSON input"
head -c 4096 /dev/zero > "$work/zeros"
edge "file of NUL bytes" "$work/zeros" 1 "invalid character '\\x00' looking for beginning of value"
edge "a /proc file whose size reads as 0" "$work/empty" 1 "invalid character 'L' looking for beginning of value" /proc/sys/kernel/ostype
edge "a /proc file that fails to read" "$work/empty" 1 "read /proc/self/mem: input/output error" /proc/self/mem
python3 -c 'print("{\"adapters\":" + "[" * 9999 + "]" * 9999 + "}", end="")' > "$work/deep-ok"
python3 -c 'print("{\"adapters\":" + "[" * 10000 + "]" * 10000 + "}", end="")' > "$work/deep-bad"
edge "10001 levels of nesting" "$work/deep-bad" 1 "invalid character '[' exceeded max depth"
d="$work/deep"; mkdir -p "$d/case"; cp "$work/deep-ok" "$d/case/state.json"
run "$d"
python3 - "$d/case/state.json" <<'PY' || got_exit="wrong layout"
import sys
text = open(sys.argv[1]).read()
lines = text.split("\n")
# 10000 levels: the document, "adapters" and 9998 nested lists below it.
assert '  "adapters": [' in lines and lines[-1] == "" and lines[-2] == "}", lines[:3]
assert max(len(l) - len(l.lstrip(" ")) for l in lines) == 2 * 9999
PY
[ "$got_exit" = 0 ] && [ -z "$got_out" ] && passed=$((passed + 1)) && echo "ok   10000 levels of nesting are read and written" \
  || { failed=$((failed + 1)); echo "FAIL 10000 levels of nesting: exit $got_exit $got_out"; }

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]

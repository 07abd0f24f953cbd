#!/usr/bin/env bash
# fault_test.sh ADAPTER: runs the adapter under real faults and checks, for
# each, the exact line on standard output, the exit code, and that the state
# file holds exactly the old bytes (failure) or exactly the new bytes
# (success), with its permission bits, owner and links kept and no temporary
# file left beside it. Prints "N passed, M failed".
set -u
work=$(mktemp -d /tmp/fault-XXXXXX)
chmod 755 "$work"
# The adapter runs from a copy in the scratch folder, which every user can
# reach: the unprivileged cases run it wherever the build folder lives (a
# checkout in a folder only its owner enters, say).
mkdir -m 755 "$work/bin"
adapter=$work/bin/kestrune-scan-mode
cp "$(readlink -f "$1")" "$adapter"
chmod 755 "$adapter"
reachable=$adapter
passed=0 failed=0 skipped=0
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  chattr -R -ia "$work" 2>/dev/null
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
# A sanitizer's runtime reserves terabytes of address space and descriptors
# of its own: limits on either test it, not the adapter.
sanitized() { grep -qa __asan_init "$adapter"; }
have() { command -v "$1" >/dev/null 2>&1; }

# check name=NAME dir=DIR exit=EXPECTED_EXIT out=EXPECTED_STDOUT file=EXPECTED_CONTENT_FILE
#   [got_exit=GOT_EXIT] [got_out=GOT_STDOUT] [stat=MODE:UID:GID:LINKS] [keep="NAME..."]
# Compares the outcome (got_exit and got_out default to those run set),
# the state file's bytes, its stat fields, and the folder's listing: no
# temporary file or undo copy beside the state file but those in keep.
check() {
  local name="" dir="" exit="" out="" file="" stat="" keep="" a
  local got_exit_=${got_exit-} got_out_=${got_out-}
  for a in "$@"; do
    case ${a%%=*} in
      name | dir | exit | out | file | stat | keep) local "$a" ;;
      got_exit) got_exit_=${a#*=} ;;
      got_out) got_out_=${a#*=} ;;
      *) echo "check: unknown value $a" >&2; return 2 ;;
    esac
  done
  local problems=""
  [ "$got_exit_" = "$exit" ] || problems+=" exit $got_exit_ (want $exit);"
  [ "$got_out_" = "$out" ] || problems+=" stdout [$got_out_] (want [$out]);"
  cmp -s "$dir/state.json" "$file" || problems+=" state file differs;"
  if [ -n "$stat" ]; then
    local st; st=$(stat -L -c '%a:%u:%g:%h' "$dir/state.json")
    [ "$st" = "$stat" ] || problems+=" stat $st (want $stat);"
  fi
  local left; left=$(ls -A "$dir" | grep '\.tmp-\|\.undo-' | grep -vxF -f <(printf '%s\n' $keep))
  [ -z "$left" ] || problems+=" temporary file left: $(ls -A "$dir" | tr '\n' ' ');"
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
    check name="write fails with $errno" dir="$d/case" exit=1 out="write state.json: $text" file="$d/old.json"
  done
  d=$(fresh inject-rename)
  run "$d" strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EXDEV
  check name="rename fails" dir="$d/case" exit=1 out="write state.json: invalid cross-device link" file="$d/old.json"
else
  skip "injected write failures" "strace is not installed"
fi

# 2. A file-size limit below the new document's size.
d=$(fresh fsize)
run "$d" bash -c 'ulimit -f 0; exec "$@"' limit
check name="file-size limit" dir="$d/case" exit=1 out="write state.json: file too large" file="$d/old.json"

# 3. Links and ownership, on success.
d=$(fresh symlink)
mv "$d/case/state.json" "$d/case/target.json"
ln -s target.json "$d/case/state.json"
run "$d"
if [ -L "$d/case/state.json" ] && cmp -s "$d/case/target.json" "$d/new.json"; then :; else got_exit="link replaced"; fi
check name="symbolic link followed, link kept" dir="$d/case" exit=0 out="" file="$d/new.json"

d=$(fresh hardlink)
ln "$d/case/state.json" "$d/other.json"
ino=$(stat -c %i "$d/case/state.json")
run "$d"
[ "$(stat -c %i "$d/case/state.json")" = "$ino" ] && cmp -s "$d/other.json" "$d/new.json" || got_exit="link broken"
check name="hard-linked file rewritten in place" dir="$d/case" exit=0 out="" file="$d/new.json" stat="644:$(id -u):$(id -g):2"

d=$(fresh mode)
chmod 600 "$d/case/state.json"
run "$d"
check name="permission bits kept" dir="$d/case" exit=0 out="" file="$d/new.json" stat="600:$(id -u):$(id -g):1"

# 4. Cases that need root: mounts and other users.
if am_root; then
  d=$(fresh owner)
  chown 65534:65534 "$d/case/state.json"; chmod 640 "$d/case/state.json"
  run "$d"
  check name="file of another owner keeps owner and bits" dir="$d/case" exit=0 out="" file="$d/new.json" stat="640:65534:65534:1"

  if have setpriv; then
    nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    d=$(fresh unprivileged)
    chmod 755 "$d" "$d/case"; chmod 644 "$d/case/state.json"
    got_out=$(cd "$d/case" && "${nobody[@]}" "$reachable" state.json 2>/dev/null); got_exit=$?
    check name="permission denied" dir="$d/case" exit=1 out="open state.json: permission denied" file="$d/old.json"

    # Writable file in a folder the user cannot write: no temporary file can
    # be made, so the file is rewritten in place.
    d=$(fresh unwritable-folder)
    chmod 755 "$d" "$d/case"; chmod 666 "$d/case/state.json"
    ino=$(stat -c %i "$d/case/state.json")
    got_out=$(cd "$d/case" && "${nobody[@]}" "$reachable" state.json 2>/dev/null); got_exit=$?
    [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] || got_exit="replaced"
    check name="no temporary file possible: written in place" dir="$d/case" exit=0 out="" file="$d/new.json" stat="666:0:0:1"
  else
    skip "unprivileged runs" "setpriv is not installed"
  fi

  # A file mounted over its name cannot be replaced: written in place.
  d=$(fresh bind-mounted)
  cp "$d/old.json" "$d/source.json"
  if mount --bind "$d/source.json" "$d/case/state.json" 2>/dev/null; then
    mounts+=("$d/case/state.json")
    run "$d"
    cmp -s "$d/source.json" "$d/new.json" || got_exit="mounted file not written"
    check name="file mounted over its name: written in place" dir="$d/case" exit=0 out="" file="$d/new.json"
    umount "$d/case/state.json"
  else
    skip "file mounted over its name" "bind mounts are not allowed here"
  fi

  d=$(fresh readonly)
  mkdir "$d/ro"
  if mount --bind "$d/case" "$d/ro" 2>/dev/null && mount -o remount,ro,bind "$d/ro" 2>/dev/null; then
    mounts+=("$d/ro")
    got_out=$(cd "$d/ro" && "$adapter" state.json 2>/dev/null); got_exit=$?
    check name="read-only file system" dir="$d/ro" exit=1 out="open state.json: read-only file system" file="$d/old.json"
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
      check name="full file system ($how)" dir="$d/mnt" exit=1 out="write state.json: no space left on device" file="$d/old.json"
    else
      skip "full file system" "tmpfs cannot be mounted here"
    fi
  done
else
  skip "owner, unprivileged, read-only and full file system cases" "not root"
fi

# 5. The in-place path's own failures (a hard-linked file): a failure after
# the first changed byte puts the old text back. The old bytes are copied
# first to an undo copy (the first range copy; its flush, the first fsync);
# the new text streams into a temporary file (the first write); "grow": the
# new text is longer, so its tail is written and flushed next; the new text
# is copied over the file (the second range copy); "shrink": the new text is
# padded so that the file must be cut after the overwrite. Then the
# replacement's flush and naming.
if have strace; then
  while IFS='|' read -r how size fault text; do
    d=$(fresh "inject-$how")
    if [ "$size" = shrink ]; then
      printf '%s%4000s' "$old" '' > "$d/old.json"
      cp "$d/old.json" "$d/case/state.json"
    fi
    [ "${how#in place}" != "$how" ] && ln "$d/case/state.json" "$d/link.json"
    run "$d" strace -f -qq -o /dev/null -e trace="${fault%%:*}" -e inject="$fault"
    check name="$how" dir="$d/case" exit=1 out="write state.json: $text" file="$d/old.json"
  done <<'EOF'
in place: the undo copy does not fit|grow|copy_file_range:error=ENOSPC:when=1|no space left on device
in place: the undo copy's flush fails|grow|fsync:error=EIO:when=1|input/output error
in place: the new text does not fit|grow|pwrite64:error=ENOSPC:when=1|no space left on device
in place: the tail does not fit|grow|pwrite64:error=ENOSPC:when=2|no space left on device
in place: the tail's flush fails|grow|fdatasync:error=EIO:when=1|input/output error
in place: the overwrite fails|grow|copy_file_range:error=EIO:when=2|input/output error
in place: the cut fails|shrink|ftruncate:error=EIO|input/output error
in place: the last flush fails|grow|fdatasync:error=EIO:when=2|input/output error
replaced: the temporary file's flush fails|grow|fsync:error=EIO:when=1|input/output error
replaced: naming the temporary file fails|grow|linkat:error=ENOSPC|no space left on device
EOF
  # Durable: the temporary file is flushed, exchanged with the file, the
  # folder flushed, and the file it replaced goes (moved into a folder of the
  # run's own, then removed); in place, the undo copy and the folder that
  # names it, then the file (its claimed tail, its new text), and the undo
  # copy goes (moved aside, then removed).
  for how in replace in-place; do
    d=$(fresh "flush-$how")
    [ "$how" = in-place ] && ln "$d/case/state.json" "$d/link.json"
    run "$d" strace -qq -o "$d/trace" -e trace=fsync,fdatasync,renameat,renameat2
    calls=$(sed -E 's/\(.*//' "$d/trace" | tr '\n' ' ')
    want="fsync renameat2 fsync renameat "
    [ "$how" = in-place ] && want="fsync fsync fdatasync fdatasync renameat "
    [ "$calls" = "$want" ] || got_exit="flushes: $calls(want $want)"
    check name="flushed to the device ($how)" dir="$d/case" exit=0 out="" file="$d/new.json"
  done
else
  skip "injected failures of the in-place path and the flushes" "strace is not installed"
fi

# The named temporary file used where the file system has no unnamed ones:
# the call that asks for an unnamed one is made to fail as such a file
# system fails it. The save succeeds, or fails with the old bytes kept, and
# leaves no temporary file either way.
if have strace; then
  d=$(fresh probe)
  (cd "$d/case" && strace -qq -o "$d/trace" -e trace=openat "$adapter" state.json >/dev/null 2>&1)
  nth=$(grep -n O_TMPFILE "$d/trace" | head -1 | cut -d: -f1)
  if [ -n "$nth" ]; then
    while IFS='|' read -r how extra want_exit want_out want; do
      d=$(fresh "named-$how")
      ino=$(stat -c %i "$d/case/state.json")
      # shellcheck disable=SC2086
      run "$d" strace -qq -o /dev/null -e inject=openat:error=EOPNOTSUPP:when="$nth" $extra
      [ "$want" = new ] && [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] && got_exit="not replaced"
      check name="named temporary file: $how" dir="$d/case" exit="$want_exit" out="$want_out" file="$d/$want.json"
    done <<'EOF'
saved||0||new
write fails|-e inject=pwrite64:error=ENOSPC|1|write state.json: no space left on device|old
flush fails|-e inject=fsync:error=EIO:when=1|1|write state.json: input/output error|old
rename fails|-e inject=rename,renameat,renameat2:error=EXDEV|1|write state.json: invalid cross-device link|old
EOF
  else
    skip "named temporary file" "the file system here has no unnamed temporary files: every case above used named ones"
  fi
fi

# No unnamed temporary files at all, as on a file system that has none: a
# preloaded shim refuses every request for one. Replaced, and in place (a
# second link), the save goes through named files and leaves none; on btrfs
# the clones in place do too (below).
shim=""
shim_why="the adapter is built with a sanitizer"
if ! sanitized; then
  shim_why="the adapter is linked statically"
  if ldd "$adapter" >/dev/null 2>&1; then
    shim_why="no C compiler (cc) to build the shim"
    have cc && cc -shared -fPIC -o "$work/no_unnamed.so" "$(dirname "$0")/no_unnamed.c" -ldl 2>/dev/null &&
      shim=$work/no_unnamed.so
  fi
fi
if [ -n "$shim" ]; then
  for how in replace in-place; do
    d=$(fresh "no-unnamed-$how")
    links=1
    if [ "$how" = in-place ]; then ln "$d/case/state.json" "$d/link.json"; links=2; fi
    ino=$(stat -c %i "$d/case/state.json")
    run "$d" env LD_PRELOAD="$shim"
    [ "$how" = in-place ] && [ "$(stat -c %i "$d/case/state.json")" != "$ino" ] && got_exit="replaced"
    check name="no unnamed files: saved ($how)" dir="$d/case" exit=0 out="" file="$d/new.json" stat="644:$(id -u):$(id -g):$links"
  done
else
  skip "no unnamed files" "$shim_why"
fi

# 6. File-size limit between the old and the new size (bash counts KiB), on
# both paths: 8 KiB of compact list elements become about 28 KiB.
for how in replace in-place; do
  d=$(fresh "fsize-between-$how")
  python3 -c 'print("{\"adapters\":[" + ",".join(["1"] * 4000) + "]}", end="")' > "$d/old.json"
  cp "$d/old.json" "$d/case/state.json"
  [ "$how" = in-place ] && ln "$d/case/state.json" "$d/link.json"
  run "$d" bash -c 'ulimit -f 16; exec "$@"' limit
  check name="file-size limit between old and new size ($how)" dir="$d/case" exit=1 out="write state.json: file too large" file="$d/old.json"
done

# 7. Out of memory: a file larger than the address space is refused before
# it is read; a limit that lets the read pass but not the new text fails
# the save. Either way one logged line and exit 1, never an abort.
if sanitized; then
  skip "address-space limits" "the adapter is built with a sanitizer"
else
  d=$(fresh vmem-read)
  python3 -c 'print("{\"adapters\":[\"" + "x" * (40 << 20) + "\"]}", end="")' > "$d/old.json"
  cp "$d/old.json" "$d/case/state.json"
  run "$d" bash -c 'ulimit -v 32768; exec "$@"' limit
  check name="address-space limit below the file's size" dir="$d/case" exit=1 out="read state.json: cannot allocate memory" file="$d/old.json"
  # saved_under_limit DIR KIB NAME: the document DIR/old.json, saved once
  # freely for the text to expect (DIR/new.json), saves replaced and in
  # place (a second link) under an address-space limit of KIB, as check
  # NAME (HOW).
  saved_under_limit() {
    local s=$1 kib=$2 name=$3 how
    cp "$s/old.json" "$s/case/state.json"
    run "$s"
    cp "$s/case/state.json" "$s/new.json"
    for how in replace in-place; do
      d=$(fresh "$(basename "$s")-$how")
      cp "$s/old.json" "$d/case/state.json"
      [ "$how" = in-place ] && ln "$d/case/state.json" "$d/link.json"
      run "$d" bash -c 'ulimit -v "$0"; exec "$@"' "$kib"
      check name="$name ($how)" dir="$d/case" exit=0 out="" file="$s/new.json"
      rm -f "$d/case/state.json" "$d/link.json" "$d/old.json"
    done
  }
  # The new text goes out piece by piece as it is made, through a temporary
  # file, whether the file is replaced or written in place (a second link):
  # a limit below the new text's size lets both saves through.
  s=$(fresh vmem-new)
  python3 -c 'print("{\"adapters\":[" + ",".join(["\"" + "<" * (1 << 20) + "\""] * 24) + "]}", end="")' > "$s/old.json"
  saved_under_limit "$s" 98304 "address-space limit below the new text's size, streamed"
  # A document larger than the address space the run may have saves:
  # read in pieces, its kept values stay in the file until the save copies
  # them.
  b=$(fresh vmem-larger-than-the-limit)
  python3 -c 'print("{\"environment\":{\"scan\":{\"pull\":true}},\"adapters\":[" + ",".join("{\"id\":%d,\"note\":\"%s\"}" % (i, "a<b " * 250) for i in range(70000)) + "]}", end="")' > "$b/old.json"
  if [ "$(stat -c %s "$b/old.json")" -le $((49152 << 10)) ]; then
    failed=$((failed + 1)); echo "FAIL the document meant to be larger than the address-space limit is not"
  fi
  saved_under_limit "$b" 49152 "a document larger than the address-space limit saves"
  rm -f "$b/old.json" "$b/new.json" "$b/case/state.json"
  # In place in a folder that takes no new file, the text is made whole
  # before its one write: the same limit fails that save.
  if am_root && have setpriv; then
    d=$(fresh vmem-whole)
    chmod 755 "$d" "$d/case"
    cp "$s/old.json" "$d/case/state.json"
    chmod 666 "$d/case/state.json"
    got_out=$(cd "$d/case" && bash -c 'ulimit -v 98304; exec "$@"' limit setpriv --reuid=65534 --regid=65534 \
      --clear-groups "$reachable" state.json 2>/dev/null); got_exit=$?
    check name="address-space limit below the new text's size, one write in place" dir="$d/case" exit=1 out="write state.json: cannot allocate memory" file="$s/old.json" stat="666:0:0:1"
  else
    skip "address-space limit, one write in place" "needs root and setpriv"
  fi
fi
d=$(fresh sparse)
truncate -s 100G "$d/case/state.json"
started=$(date +%s%N)
run "$d"
elapsed=$((($(date +%s%N) - started) / 1000000))
[ "$(stat -c %s "$d/case/state.json")" = $((100 << 30)) ] && [ "$elapsed" -lt 1000 ] || got_exit="$got_exit after $elapsed ms"
rm "$d/case/state.json"
cp "$d/old.json" "$d/case/state.json"  # the check compares bytes: the 100 GiB file was checked by its size
check name="100 GiB sparse file refused at once" dir="$d/case" exit=1 out="read state.json: cannot allocate memory" file="$d/old.json"

# 8. Files that cannot be read twice or never end fail at once.
d="$work/special"
mkdir -p "$d"
mkfifo "$d/fifo"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/socket"
specials=("$d/fifo" "$d/socket" /dev/zero)
[ -b /dev/loop0 ] && specials+=(/dev/loop0)
for p in "${specials[@]}"; do
  started=$(date +%s%N)
  out=$(timeout 10 "$adapter" "$p" 2>/dev/null)
  code=$?
  elapsed=$((($(date +%s%N) - started) / 1000000))
  if [ "$code" = 1 ] && [ "$out" = "open $p: not a regular file" ] && [ "$elapsed" -lt 1000 ]; then
    passed=$((passed + 1)); echo "ok   $p refused"
  else
    failed=$((failed + 1)); echo "FAIL $p: exit $code after $elapsed ms, stdout [$out]"
  fi
done

# 9. Too few descriptors for a replacement: the save fails, it does not fall
# back to writing in place.
if sanitized; then
  skip "open-file limit of 4" "the adapter is built with a sanitizer"
else
  d=$(fresh nofile)
  # Descriptors the test runner passed on would count against the limit.
  run "$d" python3 -c 'import os, resource, sys
os.closerange(3, 65536)
resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))
os.execv(sys.argv[1], sys.argv[1:])' 
  check name="open-file limit of 4" dir="$d/case" exit=1 out="write state.json: too many open files" file="$d/old.json"
fi

# 10. The cleanup removes only what the store made: a temporary file that a
# killed run left (on a file system without unnamed temporary files, made
# here by failing the call that asks for one, and killed at the rename) is
# removed by the next save even after another program replaced the file
# (a new identity) in between; one that a live writer holds (locked),
# another user's look-alike and a look-alike that is a hard link's name stay.
# Again where the file system has neither the exchange nor a rename that
# replaces nothing (renameat2 refused, as on some FUSE folders): the file is
# renamed over, and the cleanup's move into a folder of its own needs
# neither.
if have strace; then
  for refuse in "" renameat2; do
    d=$(fresh "abandoned${refuse:+-no-$refuse}")
    (cd "$d/case" && strace -qq -o "$d/trace" -e trace=openat "$adapter" state.json >/dev/null 2>&1)
    nth=$(grep -n O_TMPFILE "$d/trace" | head -1 | cut -d: -f1)
    cp "$d/old.json" "$d/case/state.json"
    run "$d" strace -qq -o /dev/null -e inject=openat:error=EOPNOTSUPP:when="${nth:-1}" \
      -e inject=rename,renameat,renameat2:signal=KILL
    left=$(ls -A "$d/case" | grep '\.tmp-')
    prefix=${left%??????}
    if [ "$got_exit" = 137 ] && [ -n "$left" ] && [ "$(printf '%s\n' "$left" | wc -l)" = 1 ]; then
      cp "$d/old.json" "$d/replacement.json"
      mv "$d/replacement.json" "$d/case/state.json"  # another program's save: a new identity
      echo held > "$d/case/${prefix}BBBBBB"
      python3 -c 'import fcntl, sys, time; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); print(flush=True); time.sleep(30)' \
        "$d/case/${prefix}BBBBBB" > "$d/locked" &
      holder=$!
      while [ ! -s "$d/locked" ]; do sleep 0.05; done
      kept="${prefix}BBBBBB"
      echo linked > "$d/linked"
      ln "$d/linked" "$d/case/${prefix}LLLLLL"
      kept+=" ${prefix}LLLLLL"
      if am_root; then
        echo theirs > "$d/case/${prefix}OOOOOO"
        chown 65534:65534 "$d/case/${prefix}OOOOOO"; chmod 400 "$d/case/${prefix}OOOOOO"
        kept+=" ${prefix}OOOOOO"
      fi
      run "$d" ${refuse:+strace -qq -o /dev/null -e trace=$refuse -e inject=$refuse:error=EINVAL}
      kill "$holder"; wait "$holder" 2>/dev/null
      listing=$(ls -A "$d/case" | sort | tr '\n' ' ')
      want=$(printf '%s\n' $kept state.json | sort | tr '\n' ' ')
      [ "$listing" = "$want" ] || got_exit="left: $listing (want $want)"
      for k in $kept; do rm -f "$d/case/$k"; done
    else
      got_exit="the killed run left [$left], exit $got_exit"
    fi
    check name="killed run's temporary removed after another save; look-alikes kept${refuse:+ (no $refuse)}" \
      dir="$d/case" exit=0 out="" file="$d/new.json"
  done

  # A run killed inside a removal, with the file already in the folder of
  # its own (here the replaced old text, which carries the state file's
  # bits): the next save removes it and the folder; another program's file
  # found in such a folder goes back under the name it was moved from.
  d=$(fresh aside-killed)
  run "$d" strace -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:signal=KILL
  aside=$(ls -A "$d/case" | grep '\.tmp-.*\.rm$')
  if [ "$got_exit" = 137 ] && [ -n "$aside" ] && [ -f "$d/case/$aside/f" ]; then
    other=${aside%??????.rm}ZZZZZZ
    mkdir -m 700 "$d/case/$other.rm"
    echo theirs > "$d/case/$other.rm/f"; chmod 640 "$d/case/$other.rm/f"
    run "$d"
    listing=$(ls -A "$d/case" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$other" state.json | sort | tr '\n' ' ')
    [ "$listing" = "$want" ] && [ "$(cat "$d/case/$other" 2>/dev/null)" = theirs ] ||
      got_exit="left: $listing (want $want)"
    rm -f "$d/case/$other"
  else
    got_exit="the killed run left [$aside], exit $got_exit"
  fi
  check name="run killed inside a removal: the next save ends it; another program's file given back" \
    dir="$d/case" exit=0 out="" file="$d/new.json"
else
  skip "killed run's temporary file" "strace is not installed"
fi

# 11. What others see survives the save: the ACL with its mask, extended
# attributes and file flags, through a replacement and in place; a folder's
# default ACL is not given to a file that had no ACL; in an append-only or
# immutable folder the file is written in place.
if have setfacl && have setfattr && have chattr; then
  shows() { getfacl -cnp "$1" 2>&1; getfattr -d -m - --absolute-names "$1" 2>&1 | tail -n +2; lsattr "$1" 2>&1 | cut -d' ' -f1; }
  for how in replace in-place; do
    d=$(fresh "attributes-$how")
    f="$d/case/state.json"
    chmod 640 "$f"
    setfacl -m u:65534:rw,m::r "$f"
    setfattr -n user.origin -v pipeline "$f"
    chattr +d +A "$f"
    [ "$how" = in-place ] && ln "$f" "$d/link.json"
    before=$(shows "$f") ino=$(stat -c %i "$f")
    run "$d"
    after=$(shows "$f")
    [ "$after" = "$before" ] || got_exit="shows [$after] (was [$before])"
    [ "$how" = replace ] && [ "$(stat -c %i "$f")" = "$ino" ] && got_exit="not replaced"
    [ "$how" = in-place ] && [ "$(stat -c %i "$f")" != "$ino" ] && got_exit="replaced"
    chattr -d -A "$f"
    check name="ACL, extended attribute and flags kept ($how)" dir="$d/case" exit=0 out="" file="$d/new.json"
  done

  d=$(fresh default-acl)
  chmod 640 "$d/case/state.json"
  setfacl -d -m u:65534:rw "$d/case"
  before=$(getfacl -cnp "$d/case/state.json")
  run "$d"
  [ "$(getfacl -cnp "$d/case/state.json")" = "$before" ] || got_exit="ACL [$(getfacl -cnp "$d/case/state.json" | tr '\n' ' ')]"
  check name="folder with a default ACL: no ACL given" dir="$d/case" exit=0 out="" file="$d/new.json" stat="640:$(id -u):$(id -g):1"

  for flag in a i; do
    d=$(fresh "folder-flag-$flag")
    ino=$(stat -c %i "$d/case/state.json")
    if chattr +$flag "$d/case" 2>/dev/null; then
      run "$d"
      chattr -$flag "$d/case"
      [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] || got_exit="replaced"
      check name="folder with flag +$flag: written in place" dir="$d/case" exit=0 out="" file="$d/new.json"
    else
      skip "folder with flag +$flag" "chattr +$flag is not allowed here"
    fi
  done
else
  skip "ACL, extended attribute and file flag cases" "setfacl (acl), setfattr (attr) or chattr (e2fsprogs) is not installed"
fi

# 12. A full ext3 file system, which has no fallocate, on both paths.
if am_root && have mkfs.ext3 && have losetup && [ -n "$(losetup -f 2>/dev/null)" ]; then
  truncate -s 4M "$work/ext3.img"
  mkdir "$work/ext3"
  if mkfs.ext3 -q -F "$work/ext3.img" >/dev/null 2>&1 && mount -o loop "$work/ext3.img" "$work/ext3" 2>/dev/null; then
    mounts+=("$work/ext3")
    for how in replace in-place; do
      d="$work/ext3/$how"
      mkdir -p "$d"
      python3 -c 'print("{\"adapters\":[" + ",".join(["1"] * 40000) + "]}", end="")' > "$work/ext3-old.json"
      cp "$work/ext3-old.json" "$d/state.json"
      [ "$how" = in-place ] && ln "$d/state.json" "$work/ext3/link-$how.json"
      dd if=/dev/zero of="$work/ext3/fill" bs=4k 2>/dev/null
      got_out=$(cd "$d" && "$adapter" state.json 2>/dev/null); got_exit=$?
      rm -f "$work/ext3/fill"
      check name="full ext3 file system ($how)" dir="$d" exit=1 out="write state.json: no space left on device" file="$work/ext3-old.json"
    done
  else
    skip "full ext3 file system" "an ext3 image cannot be made or mounted here"
  fi
else
  skip "full ext3 file system" "needs root, mkfs.ext3 and a free loop device"
fi

# 13. Kills at random moments of a multi-MiB save: a short name, a 244-byte
# name and a folder deeper than 4,096 bytes. Every kill leaves the old text
# or the new one, and no temporary file survives the next run.
mkdir "$work/crash"
if python3 "$(dirname "$0")/crash_loop.py" "$adapter" "$work/crash"; then
  passed=$((passed + 1)); echo "ok   kills during saves"
else
  failed=$((failed + 1)); echo "FAIL kills during saves"
fi

# 13b. Kills during saves in place of a hard-linked file that grows and one
# that shrinks, on ext4, btrfs and XFS images, with unnamed files and
# without: after every kill the next run ends with the new text, a file torn
# inside the overwrite (or the clone) put back from its undo copy first.
# KILLS_IN_PLACE=N sets the kills per file (12 here).
if am_root && have losetup && [ -n "$(losetup -f 2>/dev/null)" ]; then
  for kind in ext4 btrfs xfs; do
    img=$work/kill-$kind.img mnt=$work/kill-$kind
    mkdir "$mnt"
    truncate -s 512M "$img"
    case $kind in
      ext4) mkfs=(mkfs.ext4 -q -F "$img") ;;
      btrfs) mkfs=(mkfs.btrfs -q "$img") ;;
      xfs) mkfs=(mkfs.xfs -q -m reflink=1 "$img") ;;
    esac
    if have "${mkfs[0]}" && "${mkfs[@]}" >/dev/null 2>&1 && mount -o loop "$img" "$mnt" 2>/dev/null; then
      mounts+=("$mnt")
      # Then again where the folder has no unnamed files (the shim): the
      # undo copy is filled under a temporary name and named when whole.
      for preload in "" ${shim:+"$shim"}; do
        how=${preload:+, no unnamed files}
        mkdir -p "$mnt/run${preload:+-no-unnamed}"
        LD_PRELOAD=$preload python3 "$(dirname "$0")/crash_loop.py" "$adapter" "$mnt/run${preload:+-no-unnamed}" \
          "${KILLS_IN_PLACE:-12}" hard-linked,hard-linked-shrink > "$work/kill.log" 2>&1
        code=$?
        sed "s/^/     $kind$how: /" "$work/kill.log"
        if [ "$code" = 0 ]; then
          passed=$((passed + 1)); echo "ok   kills during saves in place on $kind$how"
        else
          failed=$((failed + 1)); echo "FAIL kills during saves in place on $kind$how"
        fi
      done
      umount "$mnt"
    else
      skip "kills during saves in place on $kind" "an image cannot be made or mounted here"
    fi
    rm -f "$img"
  done
else
  skip "kills during saves in place on images" "needs root, losetup and a free loop device"
fi

# 13c. The same kills in a FUSE folder (bindfs over a plain one): no
# unnamed files there, and no rename that refuses to replace; a file it is
# asked to remove while open stays as a hidden file until closed, so a
# removal that held its descriptor would leave its folder behind.
if am_root && have bindfs && [ -c /dev/fuse ]; then
  mkdir "$work/fuse-under" "$work/fuse"
  if bindfs "$work/fuse-under" "$work/fuse" 2>/dev/null; then
    mounts+=("$work/fuse")
    python3 "$(dirname "$0")/crash_loop.py" "$adapter" "$work/fuse/run" "${KILLS_IN_PLACE:-12}" \
      hard-linked,hard-linked-shrink,short-name > "$work/kill.log" 2>&1
    code=$?
    sed "s/^/     fuse: /" "$work/kill.log"
    if [ "$code" = 0 ]; then
      passed=$((passed + 1)); echo "ok   kills during saves in a FUSE folder"
    else
      failed=$((failed + 1)); echo "FAIL kills during saves in a FUSE folder"
    fi
    umount "$work/fuse"
  else
    skip "kills during saves in a FUSE folder" "bindfs cannot mount here"
  fi
else
  skip "kills during saves in a FUSE folder" "needs root, bindfs and /dev/fuse"
fi

# 14. A nearly full copy-on-write file system (btrfs, data and metadata
# mixed as on a small disk): there an overwrite takes new space, and so does
# writing the old bytes back. A 4 MiB file written in place (hard-linked, or
# in a folder the user cannot write) and one replaced through a temporary
# file; then, with room, failures of each step in place. A hard-linked file
# gets its text by a clone from an unnamed file: the clone into the file
# fails (@2: the second clone of the run; @3, the call after it, the clone
# back), and then the clone back too
# (copied back), or the cut of a shorter text fails, and then the clone back
# too. The unprivileged user cannot make a clone in the folder: the file is
# written over, and the old bytes written back when the overwrite or the cut
# fails.
if am_root && have mkfs.btrfs && have setpriv && have losetup && [ -n "$(losetup -f 2>/dev/null)" ]; then
  truncate -s 128M "$work/btrfs.img"
  mkdir "$work/btrfs"
  if mkfs.btrfs -q --mixed "$work/btrfs.img" >/dev/null 2>&1 && mount -o loop "$work/btrfs.img" "$work/btrfs" 2>/dev/null; then
    mounts+=("$work/btrfs")
    chmod 755 "$work/btrfs"
    # 4 MiB of long strings: the indented text is only a little longer.
    python3 -c 'print("{\"adapters\":[" + ",".join(["\"" + "x" * 1020 + "\""] * 4096) + "]}", end="")' > "$work/btrfs-old.json"
    mkdir "$work/btrfs-reference"
    cp "$work/btrfs-old.json" "$work/btrfs-reference/state.json"
    "$adapter" "$work/btrfs-reference/state.json" >/dev/null 2>&1
    # The same document followed by 8 MiB of spaces: its new text is shorter.
    cp "$work/btrfs-old.json" "$work/btrfs-long.json"
    printf '%8388608s' '' >> "$work/btrfs-long.json"
    # leave KIB: fills the file system up to KIB KiB free.
    leave() {
      sync
      local avail; avail=$(df --output=avail -k "$work/btrfs" | tail -1)
      [ "$avail" -gt "$1" ] && fallocate -l "$((avail - $1))K" "$work/btrfs/fill"
      sync
    }
    while IFS='|' read -r how form user fault want_exit want_out want; do
      d="$work/btrfs/case"
      mkdir -p "$d"
      old_file="$work/btrfs-old.json"
      case $how in *shorter*) old_file="$work/btrfs-long.json" ;; esac
      cp "$old_file" "$d/state.json"
      links=1
      if [ "$form" = hard-linked ]; then ln "$d/state.json" "$work/btrfs/link.json"; links=2; fi
      prefix=()
      if [ "$user" = nobody ]; then
        chmod 755 "$d"; chmod 666 "$d/state.json"
        prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      fi
      if [ "$fault" = no-unnamed ]; then
        if [ -z "$shim" ]; then
          skip "btrfs, $how, $form" "$shim_why"
          rm -rf "$d" "$work/btrfs/link.json"
          continue
        fi
        prefix=(env LD_PRELOAD="$shim" "${prefix[@]}")
      elif [ -n "$fault" ]; then  # one or more injections, separated by spaces
        # @N: the ioctl call that is the run's Nth clone, found by a run on a copy.
        if [ "${fault#*@}" != "$fault" ]; then
          mkdir "$work/btrfs/probe"
          cp "$d/state.json" "$work/btrfs/probe/state.json"
          ln "$work/btrfs/probe/state.json" "$work/btrfs/probe-link.json"
          (cd "$work/btrfs/probe" && strace -f -qq -o "$work/btrfs-trace" -e trace=ioctl "$reachable" state.json >/dev/null 2>&1)
          clones=($(grep -n FICLONE "$work/btrfs-trace" | cut -d: -f1))
          rm -rf "$work/btrfs/probe" "$work/btrfs/probe-link.json"
          # A failed clone into the file is followed by the clone back: the next call.
          clones+=($((${clones[1]:-0} + 1)))
          for n in 1 2 3; do fault=${fault//@$n/${clones[$((n - 1))]}}; done
        fi
        injections=() calls=""
        for f in $fault; do injections+=(-e inject="$f"); calls+="${calls:+,}${f%%:*}"; done
        prefix=(strace -f -qq -o /dev/null -e trace="$calls" "${injections[@]}" "${prefix[@]}")
      fi
      if [ "$want" = old ]; then want_file=$old_file; else want_file="$work/btrfs-reference/state.json"; fi
      mode=$(stat -c %a "$d/state.json") ino=$(stat -c %i "$d/state.json")
      case $how in nearly-full*) leave 2300 ;; esac
      got_out=$(cd "$d" && "${prefix[@]}" "$reachable" state.json 2>/dev/null); got_exit=$?
      rm -f "$work/btrfs/fill"
      [ "$form" != replaced ] && [ "$(stat -c %i "$d/state.json")" != "$ino" ] && got_exit="replaced"
      check name="btrfs, $how, $form${user:+ as $user}" dir="$d" exit="$want_exit" out="$want_out" file="$want_file" stat="$mode:0:0:$links"
      rm -rf "$d" "$work/btrfs/link.json"
    done <<'EOF'
nearly-full|hard-linked|||1|write state.json: no space left on device|old
nearly-full|unwritable-folder|nobody||1|write state.json: no space left on device|old
nearly-full|replaced|||1|write state.json: no space left on device|old
room, the clone into the file fails|hard-linked||ioctl:error=ENOSPC:when=@2|1|write state.json: no space left on device|old
room, the clone into the file and the clone back fail|hard-linked||ioctl:error=ENOSPC:when=@2+|1|write state.json: no space left on device|old
room, a shorter text's cut fails|hard-linked||ftruncate:error=EIO:when=1|1|write state.json: input/output error|old
room, a shorter text's cut and the clone back fail|hard-linked||ftruncate:error=EIO:when=1 ioctl:error=ENOSPC:when=@3|1|write state.json: input/output error|old
room, the overwrite fails|unwritable-folder|nobody|pwrite64:error=EIO:when=2|1|write state.json: input/output error|old
room, a shorter text's cut fails|unwritable-folder|nobody|ftruncate:error=EIO:when=1|1|write state.json: input/output error|old
room|hard-linked|||0||new
room|unwritable-folder|nobody||0||new
room, no unnamed files|hard-linked||no-unnamed|0||new
EOF
  else
    skip "nearly full btrfs file system" "a btrfs image cannot be made or mounted here"
  fi
else
  skip "nearly full btrfs file system" "needs root, mkfs.btrfs (btrfs-progs), setpriv and a free loop device"
fi

# 14b. Free space scanned around the margin the save keeps, in place, on
# btrfs (mixed and default layouts) and XFS with reflink: no file is lost.
# A coarse grid here (2 MiB steps); tests/fault/space_scan.sh ADAPTER WORK 64
# runs the full one.
if am_root && have setpriv && have losetup && [ -n "$(losetup -f 2>/dev/null)" ] && { have mkfs.btrfs || have mkfs.xfs; }; then
  mkdir "$work/scan"
  bash "$(dirname "$0")/space_scan.sh" "$reachable" "$work/scan" 2048 > "$work/scan.log" 2>&1
  code=$?
  sed 's/^/     /' "$work/scan.log"
  if [ "$code" = 0 ]; then
    passed=$((passed + 1)); echo "ok   free space scanned around the margin: no file lost"
  elif [ "$code" = 2 ]; then
    skip "free space scan" "no btrfs or XFS image can be made or mounted here"
  else
    failed=$((failed + 1)); echo "FAIL free space scanned around the margin: $(tail -1 "$work/scan.log")"
  fi
else
  skip "free space scan" "needs root, setpriv, mkfs.btrfs or mkfs.xfs, and a free loop device"
fi

# 15. What a write clears is given again after it: a file capability, and
# the set-user-ID bit of a user's own file when that user runs the adapter;
# through a replacement and in place.
if am_root && have setcap && have getcap && have setpriv; then
  d=$(fresh capability)
  setcap cap_net_raw+ep "$d/case/state.json"
  before=$(getcap "$d/case/state.json") ino=$(stat -c %i "$d/case/state.json")
  run "$d"
  [ "$(getcap "$d/case/state.json")" = "$before" ] || got_exit="capability [$(getcap "$d/case/state.json")] (was [$before])"
  [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] && got_exit="not replaced"
  check name="file capability kept" dir="$d/case" exit=0 out="" file="$d/new.json" stat="644:0:0:1"

  d=$(fresh set-user-id)
  chown 65534:65534 "$d/case" "$d/case/state.json"
  chmod 4770 "$d/case/state.json"
  ino=$(stat -c %i "$d/case/state.json")
  got_out=$(cd "$d/case" && setpriv --reuid=65534 --regid=65534 --clear-groups "$reachable" state.json 2>/dev/null); got_exit=$?
  [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] && got_exit="not replaced"
  check name="set-user-ID bit of the user's own file kept" dir="$d/case" exit=0 out="" file="$d/new.json" stat="4770:65534:65534:1"

  # In place (a second link), the same is given back after the text is in;
  # a capability that an unprivileged owner could not give back makes the
  # save refuse before any byte changes.
  while IFS='|' read -r how cap bits user want_exit want_out want; do
    d=$(fresh "privileges-$how")
    chown 65534:65534 "$d/case" "$d/case/state.json"
    chmod "$bits" "$d/case/state.json"
    [ -n "$cap" ] && setcap "$cap" "$d/case/state.json"
    ln "$d/case/state.json" "$d/link.json"
    before=$(getcap "$d/case/state.json") ino=$(stat -c %i "$d/case/state.json")
    prefix=()
    [ "$user" = owner ] && prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    got_out=$(cd "$d/case" && "${prefix[@]}" "$reachable" state.json 2>/dev/null); got_exit=$?
    [ "$(getcap "$d/case/state.json")" = "$before" ] || got_exit="capability [$(getcap "$d/case/state.json")] (was [$before])"
    [ "$(stat -c %i "$d/case/state.json")" = "$ino" ] || got_exit="replaced"
    check name="in place: $how" dir="$d/case" exit="$want_exit" out="$want_out" file="$d/$want.json" stat="$bits:65534:65534:2"
  done <<'EOF'
capability kept, as root|cap_net_raw+ep|644|root|0||new
set-user-ID and set-group-ID bits kept, as the owner||6770|owner|0||new
a capability the owner cannot give back: refused|cap_net_raw+ep|644|owner|1|write state.json: operation not permitted|old
EOF
else
  skip "file capability and set-user-ID bit" "needs root, setcap (libcap2-bin) and setpriv"
fi

# 16. A killed save's undo copy is acted on only on its proof, and only
# while the file holds nothing but that save's two texts. A save in place (a
# second link) is killed at a system call: "named", once its undo copy is
# named and before the file's first changed byte (the folder's flush);
# "text in", before the copy goes (its move aside); "privileges", where the
# capability is given back. Then another program acts, and the next run
# must end with the old bytes or the new ones of what the file holds: never
# the copy's old text over another program's document, never a text the
# copy did not prove, and never a file it did not make read or removed. In
# the expected line NAME stands for the copy's name.
if have strace && have python3; then
  other='{"environment":{"scan":{"pull":false}},"adapters":[{"x":1}]}'
  same=${old/\"k\":\"v\"/\"x\":\"y\"}  # another document of the old one's length
  for doc in other same; do
    mkdir -p "$work/undo-$doc"
    printf '%s' "${!doc}" > "$work/undo-$doc/state.json"
    "$adapter" "$work/undo-$doc/state.json" >/dev/null 2>&1
  done
  # killed DIR FILE SYSCALL: kills a save in place of DIR/case/FILE at the
  # first (or :when=N) SYSCALL; prints the undo copy left.
  killed() {
    local call=${3%%:*} when=1
    [ "$call" != "$3" ] && when=${3#*:}
    (cd "$1/case" && strace -qq -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$when" \
      "$adapter" "$2" >/dev/null 2>&1) 2>/dev/null
    ls -A "$1/case" | grep "^\.${2//./\\.}\..*\.undo-[0-9]*-......$"
  }
  # tear FILE: the new text's first 40 bytes over the old text.
  tear() {
    python3 - "$1" "$old" <<'PY'
import sys
path, old = sys.argv[1], sys.argv[2].encode()
with open(path, "r+b") as f:
    new = f.read()
    f.seek(0)
    f.write(new[:40] + old[40:])
    f.truncate(len(old))
PY
  }
  while IFS='|' read -r how kill_at then want_exit want_out want keep; do
    if [ "$then" = theirs ] && ! am_root; then skip "$how" "needs root"; continue; fi
    d=$(fresh "undo-$how")
    ln "$d/case/state.json" "$d/link.json"
    copy=$(killed "$d" state.json "$kill_at")
    if [ -z "$copy" ]; then
      failed=$((failed + 1)); echo "FAIL $how: the killed save left no undo copy"; continue
    fi
    kept=""
    case $then in
      tear) tear "$d/case/state.json" ;;
      other-doc) printf '%s' "$other" > "$d/case/state.json" ;;  # the same inode, as cp or > do
      same-size) printf '%s' "$same" > "$d/case/state.json" ;;
      recreate) rm "$d/case/state.json" "$d/link.json"; printf '%s' "$other" > "$d/case/state.json" ;;
      key | theirs)
        printf 'a secret' > "$d/case/key"; chmod 600 "$d/case/key"
        [ "$then" = theirs ] && chown 65534:65534 "$d/case/key"
        # As the other user of a folder that user's group may write, where
        # root runs the adapter.
        mover=()
        if am_root && have setpriv; then
          chgrp 65534 "$d/case"; chmod 775 "$d/case"
          mover=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        fi
        "${mover[@]}" mv "$d/case/key" "$d/case/$copy"; kept=$copy ;;
      cut-copy) truncate -s -1 "$d/case/$copy"; kept=$copy ;;
      foreign-copy)
        printf '%s' "$old" > "$d/case/b.json"; ln "$d/case/b.json" "$d/b-link.json"
        b=$(killed "$d" b.json renameat)
        mv "$d/case/$b" "$d/case/$copy"
        rm -f "$d/case/b.json" "$d/b-link.json"; rm -rf "$d/case/$b.rm" ;;
    esac
    [ -n "$kept" ] && cp "$d/case/$kept" "$d/kept"
    run "$d"
    [ -n "$kept" ] && { cmp -s "$d/case/$kept" "$d/kept" || got_exit="$kept changed"; }
    [ "$keep" = yes ] || kept=""
    want_file=$d/new.json
    [ "$want" != new ] && want_file=$work/undo-$want/state.json
    check name="undo copy: $how" dir="$d/case" exit="$want_exit" out="${want_out//NAME/$copy}" file="$want_file" keep="$kept"
  done <<'EOF'
killed before the first changed byte|fsync:2|none|0||new|
killed once the text was in|renameat|none|0||new|
torn by the kill: put back|renameat|tear|0|state.json: the old text of a save that was killed was put back|new|
another program's document in the same inode|renameat|other-doc|0|state.json: a stale undo copy was removed: the file was written by another program since its save was killed|other|
another program's document of the same length|renameat|same-size|0|state.json: a stale undo copy was removed: the file was written by another program since its save was killed|same|
the file removed and made again|renameat|recreate|0||other|
this user's own 0600 file moved onto the copy's name by another|fsync:2|key|0|state.json: left alone, not an undo copy this run can prove: NAME|new|yes
another user's file moved onto the copy's name|fsync:2|theirs|0|state.json: left alone, not an undo copy this run can prove: NAME|new|yes
a copy cut short|fsync:2|cut-copy|0|state.json: left alone, not an undo copy this run can prove: NAME|new|yes
the proved copy of another file moved onto the name|fsync:2|foreign-copy|0||new|
EOF

  # The put-back's line in the run's own form: a JSON line.
  d=$(fresh undo-json-line)
  ln "$d/case/state.json" "$d/link.json"
  copy=$(killed "$d" state.json renameat)
  tear "$d/case/state.json"
  got_out=$(cd "$d/case" && "$adapter" --new-log --json-log state.json 2>/dev/null | sed -E 's/"time":"[^"]*"/"time":"T"/')
  got_exit=$?
  check name="undo copy: the put-back's line in the run's form" dir="$d/case" exit=0 \
    out='{"level":"warning","logger":"Default Kestrune Scan Mode","msg":"state.json: the old text of a save that was killed was put back","time":"T"}' \
    file="$d/new.json"

  # Privileges after a kill: the capability a write cleared is given back by
  # the next run, from the copy's proof.
  if am_root && have setcap && have getcap; then
    for then in none tear; do
      d=$(fresh "undo-privileges-$then")
      setcap cap_net_raw+ep "$d/case/state.json"
      ln "$d/case/state.json" "$d/link.json"
      before=$(getcap "$d/case/state.json")
      copy=$(killed "$d" state.json fsetxattr)
      [ "$then" = tear ] && tear "$d/case/state.json"
      run "$d"
      [ "$(getcap "$d/case/state.json")" = "$before" ] || got_exit="capability [$(getcap "$d/case/state.json")] (was [$before])"
      want_out=""
      [ "$then" = tear ] && want_out="state.json: the old text of a save that was killed was put back"
      check name="undo copy: capability given back after a kill (${then/none/text in})" dir="$d/case" exit=0 \
        out="$want_out" file="$d/new.json" stat="644:0:0:2"
    done
  else
    skip "capability after a kill" "needs root and setcap"
  fi
else
  skip "killed saves' undo copies" "strace or python3 is not installed"
fi

# 17. Races: ten runs at once on a hard-linked file and on one link, every
# run exit 0; hard-linked documents swapped under the name in a tight loop,
# a failed run changing neither and a successful one only one of them.
# RACE_ROUNDS=N sets the rounds of ten (3 here) and SWAP_RUNS=N the runs
# against the loop (40 here).
if have python3; then
  for race in "concurrent ${RACE_ROUNDS:-3}" "swap ${SWAP_RUNS:-40}"; do
    mkdir -p "$work/race-${race% *}"
    # shellcheck disable=SC2086
    python3 "$(dirname "$0")/races.py" "$adapter" "$work/race-${race% *}" $race > "$work/race.log" 2>&1
    code=$?
    sed 's/^/     /' "$work/race.log"
    if [ "$code" = 0 ]; then
      passed=$((passed + 1)); echo "ok   races: ${race% *}"
    else
      failed=$((failed + 1)); echo "FAIL races: ${race% *}"
    fi
  done
else
  skip "races" "python3 is not installed"
fi

# 18. Inputs at the edges.
edge() {  # edge NAME CONTENT_FILE EXPECTED_EXIT EXPECTED_STDOUT [PATH]
  local name=$1 content=$2 want_exit=$3 want_out=$4 path=${5:-}
  local d="$work/edge-$name"; mkdir -p "$d/case"
  cp "$content" "$d/case/state.json"; cp "$content" "$d/old.json"
  if [ -n "$path" ]; then
    got_out=$(cd "$d/case" && "$adapter" "$path" 2>/dev/null); got_exit=$?
  else
    run "$d"
  fi
  check name="$name" dir="$d/case" exit="$want_exit" out="$want_out" file="$d/old.json"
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

#!/usr/bin/env bash
# space_scan.sh ADAPTER WORK STEP_KIB [KINDS] [SIZES_KIB]: saves a file in
# place on nearly full copy-on-write file systems, over a range of free
# space: from 1 MiB below the margin the save keeps (the new text's size and
# an eighth of it, and 1 MiB) to 8 MiB above it, in steps of STEP_KIB. KINDS
# (default "btrfs-mixed btrfs xfs"): a loop image each; SIZES_KIB (default
# "256 1024 4096"): the documents. Each level runs a hard-linked file (as
# root) and a file in a folder its user cannot write (as 65534). Every run
# must end with the new text and exit code 0, or the old text and exit code
# 1; anything else is a lost file. Prints one line per kind and size, and
# "lost N" last; exits 1 when a file was lost. Needs root, losetup, setpriv
# and mkfs.btrfs or mkfs.xfs (a kind that cannot be made is named and
# skipped with exit code 2 when none could).
set -u
adapter=$1 work=$2 step=$3
kinds=${4:-btrfs-mixed btrfs xfs}
sizes=${5:-256 1024 4096}
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
lost=0 made=0 mnt=
trap '[ -n "$mnt" ] && umount -l "$mnt" 2>/dev/null' EXIT

# leave KIB: fills the mounted file system up to about KIB KiB free.
leave() {
  sync
  local avail; avail=$(df --output=avail -k "$mnt" | tail -1)
  [ "$avail" -gt "$1" ] && fallocate -l "$(( (avail - $1) * 1024 ))" "$mnt/fill" 2>/dev/null
  sync
}

for kind in $kinds; do
  img=$work/$kind.img mnt=$work/$kind
  mkdir -p "$mnt"
  case $kind in
    btrfs-mixed) truncate -s 200M "$img"; mkfs=(mkfs.btrfs -q --mixed "$img") ;;
    btrfs) truncate -s 512M "$img"; mkfs=(mkfs.btrfs -q "$img") ;;
    xfs) truncate -s 512M "$img"; mkfs=(mkfs.xfs -q -m reflink=1 "$img") ;;
  esac
  if ! "${mkfs[@]}" >/dev/null 2>&1 || ! mount -o loop "$img" "$mnt" 2>/dev/null; then
    echo "skip $kind: the image cannot be made or mounted here"
    rm -f "$img"
    continue
  fi
  made=$((made + 1))
  chmod 755 "$mnt"
  for kib in $sizes; do
    # Long strings: the indented text is only a little longer.
    python3 -c 'import sys; n = int(sys.argv[1]); print("{\"adapters\":[" + ",".join(["\"" + "x" * 1020 + "\""] * n) + "]}", end="")' \
      "$kib" > "$work/old.json"
    mkdir -p "$work/reference"
    cp "$work/old.json" "$work/reference/state.json"
    "$adapter" "$work/reference/state.json" >/dev/null 2>&1
    size=$(stat -c %s "$work/reference/state.json")
    margin=$(( (size + size / 8 + (1 << 20)) / 1024 ))
    for form in hard-linked unwritable-folder; do
      runs=0 old=0 new=0 here=0
      for ((free = margin - 1024; free <= margin + 8192; free += step)); do
        d=$mnt/case
        mkdir -p "$d"
        cp "$work/old.json" "$d/state.json"
        prefix=()
        if [ "$form" = hard-linked ]; then
          ln "$d/state.json" "$mnt/link.json"
        else
          chmod 755 "$d"; chmod 666 "$d/state.json"; prefix=("${nobody[@]}")
        fi
        leave "$free"
        out=$(cd "$d" && "${prefix[@]}" "$adapter" state.json 2>/dev/null); code=$?
        rm -f "$mnt/fill"
        runs=$((runs + 1))
        if [ "$code" = 0 ] && [ -z "$out" ] && cmp -s "$d/state.json" "$work/reference/state.json"; then
          new=$((new + 1))
        elif [ "$code" = 1 ] && [ "$out" = "write state.json: no space left on device" ] && cmp -s "$d/state.json" "$work/old.json"; then
          old=$((old + 1))
        else
          here=$((here + 1))
          echo "LOST $kind $kib KiB $form at $free KiB free: exit $code [$out]"
        fi
        rm -rf "$d" "$mnt/link.json"
      done
      lost=$((lost + here))
      echo "$kind, $kib KiB, $form, margin $margin KiB: runs $runs, old $old, new $new, lost $here"
    done
  done
  umount "$mnt"
  rm -f "$img"
done
echo "lost $lost"
[ "$made" -gt 0 ] || exit 2
[ "$lost" = 0 ]

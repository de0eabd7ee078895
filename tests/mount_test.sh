#!/usr/bin/env bash
# tarnwick-mount as a program that reads raw dumps sees it: a sparse image beyond 4 GiB, read
# at offsets across block boundaries and at the end; several readers at once; a raw file and
# a part set; a damaged stored block (EIO, the mount stays up); unmounting on Ctrl-C.
#   mount_test.sh TARNWICK_MOUNT TARNWICK MAKE_TEST_IMAGE WORK_FOLDER
# Exits 77 (skipped) where FUSE cannot be used.
set -euo pipefail
mount_tool="$1" tool="$2" make_image="$3" work="$4"

# A mount point that is no folder is named and refused before FUSE is asked; that needs no FUSE.
rm -rf "$work"
mkdir -p "$work"
head -c 100000 /dev/urandom > "$work/image.wud"
touch "$work/a-file"
for point in "$work/a-file" "$work/missing"; do
  status=0
  text="$("$mount_tool" "$work/image.wud" "$point" 2>&1)" || status=$?
  expected="Unable to mount on \"$point\": it is not an existing folder"
  [ "$status" = 1 ] && [ "$text" = "$expected" ] || { echo "mounting on $point: status $status, said: $text" >&2; exit 1; }
done
[ -f "$work/a-file" ] && [ ! -s "$work/a-file" ] || { echo "the file mounted on changed" >&2; exit 1; }
! grep -q " $work/" /proc/mounts || { echo "something was mounted" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "skipped: mounting needs root, /dev/fuse and fusermount3"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/images" "$work/mnt"
mounted_pid=""
cleanup() {
  [ -n "$mounted_pid" ] && kill "$mounted_pid" 2>/dev/null
  fusermount3 -u -q "$work/mnt" 2>/dev/null || true
  rm -rf "$work/images"
}
trap cleanup EXIT

# mount_image IMAGE: mounts in the foreground in the background, waits for the file. Job
# control is on, so the background job gets SIGINT as a terminal's Ctrl-C would send it
# (without it the shell starts background jobs with SIGINT ignored).
set -m
mount_image() {
  "$mount_tool" "$1" "$work/mnt" -f -o auto_unmount &
  mounted_pid=$!
  for _ in $(seq 500); do
    [ -n "$(ls "$work/mnt" 2>/dev/null)" ] && return 0
    sleep 0.01
  done
  echo "the mount did not come up" >&2
  exit 1
}
unmount_image() {
  kill -INT "$mounted_pid"   # Ctrl-C in the foreground unmounts
  wait "$mounted_pid" || { echo "the mount did not end cleanly on SIGINT" >&2; exit 1; }
  mounted_pid=""
  if grep -q " $work/mnt " /proc/mounts; then echo "still mounted after SIGINT" >&2; exit 1; fi
}
same_range() {  # same_range A B OFFSET LENGTH
  cmp <(dd if="$1" bs=65536 skip="$3" count="$4" iflag=skip_bytes,count_bytes status=none) \
      <(dd if="$2" bs=65536 skip="$3" count="$4" iflag=skip_bytes,count_bytes status=none)
}

cd "$work/images"
"$make_image" sparse-disc 6G game.wud 11 >/dev/null
"$tool" game.wud -noverify >/dev/null
size="$(stat -c %s game.wud)"

mount_image game.qpk
[ "$(ls "$work/mnt")" = game.wud ] || { echo "unexpected files: $(ls "$work/mnt")" >&2; exit 1; }
[ "$(stat -c %s "$work/mnt/game.wud")" = "$size" ] || { echo "wrong size" >&2; exit 1; }
[ "$(stat -c %Y "$work/mnt/game.wud")" = "$(stat -c %Y game.qpk)" ] || { echo "wrong time" >&2; exit 1; }
if echo x 2>/dev/null >> "$work/mnt/game.wud"; then echo "the file is writable" >&2; exit 1; fi
df "$work/mnt" >/dev/null
# The data blocks lie about every GiB; read around several, beyond 4 GiB, and at the end.
for offset in 0 $((1 << 30)) $(((4 << 30) + 32768 * 3 - 100)) $(((5 << 30) - 40000)) $((size - 70000)); do
  same_range game.wud "$work/mnt/game.wud" "$offset" 100000 || { echo "differs at $offset" >&2; exit 1; }
done
# Readers at different offsets at once.
pids=()
for part in 0 1 2 3 4 5; do
  same_range game.wud "$work/mnt/game.wud" $((part << 30)) $((64 << 20)) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "a parallel reader saw other bytes" >&2; exit 1; }; done
unmount_image

# A raw file and a part set show their bytes too.
"$make_image" disc 3M small.wud 4 --dense >/dev/null
for part in 1 2 3 4; do  # 3 MiB: three parts of 1,000,000 bytes and a shorter last one
  dd if=small.wud of=set_part$part.wud bs=1000000 skip=$((part - 1)) count=1 status=none
done
for image in small.wud set_part1.wud; do
  mount_image "$image"
  cmp small.wud "$work/mnt/"* || { echo "$image differs" >&2; exit 1; }
  unmount_image
done

# A damaged image: cut off its last stored block. A read touching it fails, others work.
"$tool" small.wud -noverify >/dev/null
length="$(stat -c %s small.qpk)"
truncate -s $((length - 1000)) small.qpk
mount_image small.qpk
if dd if="$work/mnt/small.wud" of=/dev/null bs=1M status=none 2>/dev/null; then
  echo "reading damage succeeded" >&2
  exit 1
fi
same_range small.wud "$work/mnt/small.wud" 0 32768 || { echo "the undamaged start differs" >&2; exit 1; }
stat "$work/mnt/small.wud" >/dev/null || { echo "the mount went down" >&2; exit 1; }
unmount_image
echo "mounted images read right"

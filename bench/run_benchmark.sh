#!/usr/bin/env bash
# Times tarnwick against cat, cp, cp followed by sync, and zstd on the same generated images,
# in one run. Every figure is the median of per-round ratios to a reference measured in the
# same round, so a slower or faster disk moves both sides alike.
#
#   bench/run_benchmark.sh [ROUNDS]
#     BENCH_DIR=DIR      scratch folder (default /tmp)
#     BENCH_COLD=0       skip the cold-cache table (it needs root to drop the page cache)
#     BENCH_FULL_SIZE=1  also a full-size disc of real data (25,025,314,816 bytes, about 60 GB
#                        of disk for the image and both outputs) with peak memory
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" zstd time bc

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF \
  -DTARNWICK_BUILD_TOOLS=ON >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" >/dev/null
tool="$root/build-bench/tarnwick"
make_image="$root/build-bench/make_test_image"
mount_tool="$root/build-bench/tarnwick-mount"

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB memory; scratch on $(df -T . | awk 'NR == 2 { print $2 }')"

source "$root/bench/timing.sh"

cold_possible=0
if [ "${BENCH_COLD:-1}" = 1 ] && [ -w /proc/sys/vm/drop_caches ]; then cold_possible=1; fi
settle() { rm -f copy.bin copy.zst "$@"; sync; }
# write_while_reading INPUT QPK: a command reading INPUT while it writes and syncs as many
# bytes as QPK holds, a megabyte at a time as the tool writes.
write_while_reading() {
  echo "cat '$1' >/dev/null & dd if=/dev/zero of=copy.bin bs=1M count=$(stat -c %s "$2") iflag=count_bytes status=none && sync copy.bin; wait"
}

declare -A times=()
# measure NAME COLD COMMAND...: one timing of COMMAND, from a dropped page cache when COLD is 1.
measure() {
  local name="$1" cold="$2"
  shift 2
  if [ "$cold" = 1 ]; then drop_caches; fi
  times[$name]+="$("$@") "
}

# report TITLE REFERENCES COMMAND...: medians of each command and of its per-round ratio to
# every reference named in REFERENCES (comma-separated).
report() {
  local title="$1"
  local references=()
  IFS=, read -r -a references <<< "$2"
  shift 2
  printf '\n%s\n  %-22s %10s' "$title" command "median s"
  local reference
  for reference in "${references[@]}"; do printf ' %16s' "/ $reference"; done
  printf '\n'
  local command
  for command in "$@"; do
    local values=(${times[$command]})
    printf '  %-22s %10.3f' "$command" "$(printf '%s\n' "${values[@]}" | median)"
    for reference in "${references[@]}"; do
      local refs=(${times[$reference]}) ratios=() i
      for ((i = 0; i < ${#values[@]}; i++)); do ratios+=("$(echo "${values[$i]} / ${refs[$i]}" | bc -l)"); done
      printf ' %16.2f' "$(printf '%s\n' "${ratios[@]}" | median)"
    done
    printf '\n'
  done
}

# bench NAME IMAGE: the warm table for one image, and the cold one when COLD is 1.
bench() {
  local name="$1" image="$2" cold="${3:-0}"
  local qpk="${image%.*}.qpk"
  times=()
  mkdir -p expand
  rm -f "$qpk"
  "$tool" "$image" -noverify >/dev/null
  mv "$qpk" expand/image.qpk
  cat "$image" expand/image.qpk >/dev/null  # warm the page cache
  local round
  for ((round = 0; round < rounds; round++)); do
    measure cat 0 timed sh -c "cat '$image' >/dev/null"
    measure cp 0 timed cp "$image" copy.bin; settle
    measure cp+sync 0 timed sh -c "cp '$image' copy.bin && sync copy.bin"; settle
    measure "zstd -1" 0 timed zstd -q -1 -T1 "$image" -o copy.zst; settle
    measure compress 0 timed "$tool" "$image" -noverify; settle "$qpk"
    measure compress+verify 0 timed "$tool" "$image"; settle "$qpk"
    measure expand 0 timed "$tool" expand/image.qpk -noverify; settle expand/image.wud
    measure expand+verify 0 timed "$tool" expand/image.qpk; settle expand/image.wud
  done
  report "$name, warm page cache ($(stat -c %s "$image") bytes, $rounds rounds)" "cp,cp+sync" \
    cat cp cp+sync "zstd -1" compress compress+verify expand expand+verify
  echo "${times[compress]}" > "times-compress-$name"

  if [ "$cold" = 1 ]; then
    if [ "$cold_possible" = 1 ]; then
      times=()
      for ((round = 0; round < rounds; round++)); do
        measure "cold cat" 1 timed sh -c "cat '$image' >/dev/null"
        measure "cold cp+sync" 1 timed sh -c "cp '$image' copy.bin && sync copy.bin"; settle
        # The bytes a compression writes, written alone: the floor where writing is slower than reading.
        measure "cold cp+sync of .qpk" 1 timed sh -c "cp expand/image.qpk copy.bin && sync copy.bin"; settle
        # What a compression asks of the disk, without the tool: read the input and, at the
        # same time, write and sync as many bytes as the .qpk has. Disks that share one
        # budget between reads and writes take about the sum of the two here.
        measure "cold cat while writing" 1 timed sh -c "$(write_while_reading "$image" expand/image.qpk)"; settle
        measure "cold compress" 1 timed "$tool" "$image" -noverify; settle "$qpk"
        measure "cold compress+verify" 1 timed "$tool" "$image"; settle "$qpk"
        measure "cold expand" 1 timed "$tool" expand/image.qpk -noverify; settle expand/image.wud
        measure "cold expand+verify" 1 timed "$tool" expand/image.qpk; settle expand/image.wud
      done
      report "$name, cold page cache (dropped before each command)" "cold cat,cold cp+sync,cold cp+sync of .qpk" \
        "cold cat" "cold cp+sync" "cold cp+sync of .qpk" "cold cat while writing" "cold compress" "cold compress+verify" "cold expand" "cold expand+verify"
    else
      printf '\n%s, cold page cache: skipped (dropping the page cache needs root)\n' "$name"
    fi
  fi
  if [ "$cold" = 1 ]; then
    bench_mount "$name" "$image"
    bench_dumps "$name" "$image"
  fi
  rm -rf expand
}

# bench_dumps NAME IMAGE: -hash of the .qpk against md5sum of the expanded image, and
# compressing the image as a part set against compressing it as one file; warm page cache.
bench_dumps() {
  local name="$1" image="$2"
  "$tool" expand/image.qpk -noverify >/dev/null
  mkdir -p parts
  local part=1 offset=0 size
  size="$(stat -c %s "$image")"
  # Parts of 1 GiB (a real dump's are 2 GiB), so even this image makes a set of several.
  while [ "$offset" -lt "$size" ]; do
    dd if="$image" of="parts/set_part$part.wud" bs=1M skip=$((offset >> 20)) count=1024 status=none
    offset=$((offset + (1 << 30))); part=$((part + 1))
  done
  cat expand/image.wud expand/image.qpk "$image" parts/* >/dev/null
  times=()
  local round
  for ((round = 0; round < rounds; round++)); do
    measure "md5sum of .wud" 0 timed md5sum expand/image.wud
    measure "-hash of .qpk" 0 timed "$tool" expand/image.qpk -hash
    measure "compress one file" 0 timed "$tool" "$image" -noverify; settle "${image%.*}.qpk"
    measure "compress part set" 0 timed "$tool" parts/set_part1.wud -noverify; settle parts/set.qpk
  done
  report "$name as the dumper delivers it (warm page cache)" "md5sum of .wud,compress one file" \
    "md5sum of .wud" "-hash of .qpk" "compress one file" "compress part set"
  rm -rf parts expand/image.wud
}

# bench_mount NAME IMAGE: cat of the image's .qpk through tarnwick-mount against cat of the
# expanded .wud, both from a dropped page cache (where possible) and with a fresh mount.
bench_mount() {
  local name="$1" image="$2"
  if [ ! -x "$mount_tool" ] || [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ]; then
    printf '
%s through tarnwick-mount: skipped (needs the mount, root and /dev/fuse)
' "$name"
    return
  fi
  "$tool" expand/image.qpk -noverify >/dev/null  # the expanded image to compare with
  mkdir -p mnt
  times=()
  local round pid
  for ((round = 0; round < rounds; round++)); do
    measure "cat .wud" "$cold_possible" timed sh -c "cat expand/image.wud >/dev/null"
    "$mount_tool" expand/image.qpk mnt -f & pid=$!
    until [ -e mnt/image.wud ]; do sleep 0.01; done
    measure "cat mounted .qpk" "$cold_possible" timed sh -c "cat mnt/image.wud >/dev/null"
    fusermount3 -u mnt; wait "$pid"
  done
  report "$name through tarnwick-mount (page cache $([ "$cold_possible" = 1 ] && echo dropped || echo warm))" \
    "cat .wud" "cat .wud" "cat mounted .qpk"
  rm -f expand/image.wud
}

"$make_image" disc 1G disc-1g.wud 1 --dense
"$make_image" disc 4G disc-4g.wud 2 --dense
"$make_image" random 1G unique-1g.wud 3
"$make_image" patterns 1G same-digest-1g.wud 4
sync  # the generated images are on disk before anything is timed

bench "disc-like 1 GiB" disc-1g.wud
bench "disc-like 4 GiB" disc-4g.wud 1
rm -f disc-1g.wud disc-4g.wud
bench "all-unique 1 GiB" unique-1g.wud
bench "same-digest 1 GiB (hostile)" same-digest-1g.wud
rm -f unique-1g.wud same-digest-1g.wud

echo
echo "Scaling (median compress time ratios):"
m1="$(tr ' ' '\n' < "times-compress-disc-like 1 GiB" | grep . | median)"
m4="$(tr ' ' '\n' < "times-compress-disc-like 4 GiB" | grep . | median)"
mu="$(tr ' ' '\n' < "times-compress-all-unique 1 GiB" | grep . | median)"
mh="$(tr ' ' '\n' < "times-compress-same-digest 1 GiB (hostile)" | grep . | median)"
printf '  4 GiB / 1 GiB disc-like:        %.2f\n' "$(echo "$m4 / $m1" | bc -l)"
printf '  same-digest / all-unique 1 GiB: %.2f\n' "$(echo "$mh / $mu" | bc -l)"

if [ "${BENCH_FULL_SIZE:-0}" = 1 ]; then
  # About 10 GB of unique blocks, the rest zeros, 0xFF and repeats, all written out.
  "$make_image" disc 25025314816 full.wud 5 --dense
  sync
  mkdir -p expand
  peak() { /usr/bin/time -f '%M' -o peak.txt "$@" >/dev/null && cat peak.txt; }
  times=()
  cold=$cold_possible
  measure "cat" "$cold" timed sh -c "cat full.wud >/dev/null"
  measure "cp+sync" "$cold" timed sh -c "cp full.wud copy.bin && sync copy.bin"; settle
  [ "$cold" = 1 ] && drop_caches
  start="$(now)"; compress_peak="$(peak "$tool" full.wud)"; times[compress+verify]="$(echo "$(now) - $start" | bc -l)"
  mv full.qpk expand/
  # Where the disk writes slower than it reads, the floor of a verified compression is
  # writing the .qpk and then reading it back beside the input: time both on their own.
  measure "cp+sync of .qpk" "$cold" timed sh -c "cp expand/full.qpk copy.bin && sync copy.bin"; settle
  measure "cat while writing" "$cold" timed sh -c "$(write_while_reading full.wud expand/full.qpk)"; settle
  measure "cat of .wud and .qpk at once" "$cold" timed sh -c "cat full.wud >/dev/null & cat expand/full.qpk >/dev/null; wait"
  [ "$cold" = 1 ] && drop_caches
  start="$(now)"; expand_peak="$(peak "$tool" expand/full.qpk)"; times[expand+verify]="$(echo "$(now) - $start" | bc -l)"
  cmp -s full.wud expand/full.wud || { echo "full-size round trip differs" >&2; exit 1; }
  report "full-size disc of real data (25,025,314,816 bytes; page cache $([ "$cold" = 1 ] && echo dropped || echo warm) before each command)" \
    "cat,cp+sync" cat cp+sync "cp+sync of .qpk" "cat while writing" "cat of .wud and .qpk at once" compress+verify expand+verify
  echo "  peak resident memory: compress+verify ${compress_peak} KiB, expand+verify ${expand_peak} KiB; round trip exact"
fi

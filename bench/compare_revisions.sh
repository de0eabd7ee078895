#!/usr/bin/env bash
# Times this tree's tarnwick against an earlier revision's on the same disc-like image, in one
# run, rounds interleaved so both see the same disk and the same neighbours, beside what the
# same work costs without the tool. Every ratio is the median of the per-round ratios.
#
#   bench/compare_revisions.sh REVISION [ROUNDS]
#     BENCH_DIR=DIR      scratch folder on the disk to measure (default /tmp)
#     BENCH_TMPFS=DIR    a tmpfs folder for the CPU-path table (default /dev/shm; empty: skip)
#     BENCH_SIZE=SIZE    image size for make_test_image (default 4G)
#     BENCH_FULL_SIZE=1  also the cold table for a full-size disc of real data
#                        (25,025,314,816 bytes, about 60 GB of disk), one round
#
# Tables:
#   CPU path     warm input, output into tmpfs: no disk at all, only the processor's work,
#                beside its floor: the warm read beside writing the .qpk's bytes into tmpfs
#   cold         page cache dropped before each command, beside the disk's floor for the same
#                work: the input read alone, the .qpk's bytes written and synced alone, and
#                both at once (the floor of a compression: the fastest of reading with cat,
#                through the page cache, or with O_DIRECT, past it, beside writing through
#                the page cache, and of reading and writing both past it)
#   record       a compression with the dump's record beside the input, against the same
#                compression without it and md5sum of the input
#   memory       peak resident memory of a verified compression and expansion
# Both revisions' .qpk of the image are compared with cmp: they must be byte for byte the same.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:?usage: compare_revisions.sh REVISION [ROUNDS]}"
rounds="${2:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" bc time

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-compare.XXXXXX")"
fast=""
if [ -n "${BENCH_TMPFS-/dev/shm}" ] && [ -d "${BENCH_TMPFS:-/dev/shm}" ]; then
  fast="$(mktemp -d "${BENCH_TMPFS:-/dev/shm}/tarnwick-compare.XXXXXX")"
fi
source "$root/bench/timing.sh"
cleanup() {
  remove_revision_source "$work"
  rm -rf "$work" ${fast:+"$fast"}
}
trap cleanup EXIT
build_both_revisions "$revision" "$work"
old="$work/old-build/tarnwick" new="$work/new-build/tarnwick"
make_image="$work/new-build/make_test_image"
cold_possible=0
[ -w /proc/sys/vm/drop_caches ] && cold_possible=1
# A file just removed is still being discarded on disks mounted with discard: a moment of
# quiet first, so that no command pays for the one before it.
drop_caches() { sync; sleep 1; echo 3 > /proc/sys/vm/drop_caches; }
# Which revision goes first in a round: they take turns, so neither always follows the other.
revisions_in_round() { if (($1 % 2 == 0)); then echo old new; else echo new old; fi; }
# Whether a run with verification follows the one without or goes first: they take turns too,
# as each run starts on the memory the one before it has just given back.
plain_and_verified_in_round() { if (($1 % 2 == 0)); then echo 0 1; else echo 1 0; fi; }

declare -A times=()
# measure NAME COLD COMMAND...: one timing of COMMAND, from a dropped page cache when COLD is 1.
measure() {
  local name="$1" cold="$2"
  shift 2
  if [ "$cold" = 1 ]; then drop_caches; fi
  times[$name]+="$(timed "$@") "
}
median_of() { printf '%s\n' ${times[$1]} | median; }
# ratio A B...: the median over rounds of A divided by the largest of the B in that round.
ratio() {
  local a=(${times[$1]}) i
  shift
  for ((i = 0; i < ${#a[@]}; i++)); do
    local largest=0 b
    for b in "$@"; do
      local values=(${times[$b]})
      largest="$(echo "if (${values[$i]} > $largest) ${values[$i]} else $largest" | bc -l)"
    done
    echo "${a[$i]} / $largest" | bc -l
  done | median
}
# row NAME [REFERENCE...]: the median seconds of NAME and its ratio to the references' largest.
row() {
  local name="$1"
  shift
  if [ $# -eq 0 ]; then
    printf '  %-34s %9.3f\n' "$name" "$(median_of "$name")"
  else
    printf '  %-34s %9.3f %9.2f  / %s\n' "$name" "$(median_of "$name")" "$(ratio "$name" "$@")" "$(IFS=,; echo "$*")"
  fi
}
heading() { printf '\n%s (%s)\n  %-34s %9s %9s\n' "$1" "$2" command "median s" ratio; }

# The write the output asks of the disk, alone and beside reading the input: its bytes in
# megabyte writes, as the tool makes them (head -c writes 4 KiB at a time, which costs a
# tmpfs more than twice as much).
zero_bytes() { echo "dd if=/dev/zero of='$2' bs=1M count=$(stat -c %s "$1") iflag=count_bytes status=none"; }
write_bytes() { echo "$(zero_bytes "$1" copy.bin) && sync copy.bin"; }
floor_command() { echo "cat '$1' >/dev/null & $(write_bytes "$2"); wait"; }
direct_read() { echo "dd if='$1' of=/dev/null bs=4M iflag=direct status=none"; }
direct_floor_command() { echo "$(direct_read "$1") & $(write_bytes "$2"); wait"; }
# Past the page cache both ways: on a machine where taking fresh cache pages costs more than
# the disk, writing through the cache is slower than the disk itself.
all_direct_floor_command() {
  echo "$(direct_read "$1") & dd if=/dev/zero of=copy.bin bs=4M count=$(stat -c %s "$2") iflag=count_bytes" \
       "oflag=direct status=none && sync copy.bin; wait"
}
# least_of NAME A...: NAME's figure in each round is the smallest of the A's.
least_of() {
  local name="$1" first=(${times[$2]}) i
  shift
  times[$name]=""
  for ((i = 0; i < ${#first[@]}; i++)); do
    local least="${first[$i]}" other
    for other in "$@"; do
      local values=(${times[$other]})
      least="$(echo "if (${values[$i]} < $least) ${values[$i]} else $least" | bc -l)"
    done
    times[$name]+="$least "
  done
}

# plain_and_verified ROUND NAME OUTPUT BINARY INPUT: BINARY on INPUT cold, with -noverify as
# NAME and without as NAME+verify, in the round's order; OUTPUT is removed after each.
plain_and_verified() {
  local round="$1" name="$2" output="$3" binary="$4" input="$5" verified
  for verified in $(plain_and_verified_in_round "$round"); do
    if [ "$verified" = 1 ]; then
      measure "$name+verify" 1 "$binary" "$input"
    else
      measure "$name" 1 "$binary" "$input" -noverify
    fi
    rm -f "$output"
  done
}

# cold_table IMAGE QPK ROUNDS: old and new, cold, beside the floor rows. This disk's speed
# drifts over minutes, so each tool's runs are measured right after a reference of their own
# (the floor before a compression, cp+sync before an expansion), and a ratio divides figures
# taken moments apart.
cold_table() {
  local image="$1" qpk="$2" count="$3" round tool
  local wud="${qpk%.qpk}.wud" out="${image%.wud}.qpk"
  for ((round = 0; round < count; round++)); do
    measure "cold cat" 1 sh -c "cat '$image' >/dev/null"
    measure "cold O_DIRECT read" 1 dd if="$image" of=/dev/null bs=4M iflag=direct status=none
    measure "write+sync of the .qpk's bytes" 1 sh -c "$(write_bytes "$qpk")"; rm -f copy.bin
    for tool in $(revisions_in_round "$round"); do
      local binary="${!tool}"
      measure "cat floor before $tool" 1 sh -c "$(floor_command "$image" "$qpk")"; rm -f copy.bin
      measure "O_DIRECT floor before $tool" 1 sh -c "$(direct_floor_command "$image" "$qpk")"; rm -f copy.bin
      measure "all-O_DIRECT floor before $tool" 1 sh -c "$(all_direct_floor_command "$image" "$qpk")"; rm -f copy.bin
      plain_and_verified "$round" "$tool compress" "$out" "$binary" "$image"
      measure "cp+sync before $tool" 1 sh -c "cp '$image' copy.bin && sync copy.bin"; rm -f copy.bin
      plain_and_verified "$round" "$tool expand" "$wud" "$binary" "$qpk"
    done
  done
  row "cold cat"; row "cold O_DIRECT read"; row "write+sync of the .qpk's bytes"
  for tool in old new; do
    least_of "floor before $tool" "cat floor before $tool" "O_DIRECT floor before $tool" \
      "all-O_DIRECT floor before $tool"
    row "cat floor before $tool"; row "O_DIRECT floor before $tool"; row "all-O_DIRECT floor before $tool"
    row "floor before $tool"
    row "$tool compress" "floor before $tool"
    row "$tool compress+verify" "$tool compress"
    row "cp+sync before $tool"
    row "$tool expand" "cp+sync before $tool"
    row "$tool expand+verify" "$tool expand"
  done
  row "new compress" "old compress"
}

cd "$work"
"$make_image" disc "${BENCH_SIZE:-4G}" image.wud 2 --dense >/dev/null
mkdir -p expand
"$old" image.wud -noverify >/dev/null && mv image.qpk old.qpk
"$new" image.wud -noverify >/dev/null && mv image.qpk expand/image.qpk
if cmp -s old.qpk expand/image.qpk; then same="byte for byte the same"; else same="DIFFERENT"; fi
rm old.qpk
sync
echo "Machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB memory; scratch on" \
     "$(df -T . | awk 'NR == 2 { print $2 }'); image $(stat -c %s image.wud) bytes, .qpk" \
     "$(stat -c %s expand/image.qpk) bytes; old: $(git -C "$root" rev-parse --short "$revision")," \
     "new: $(git -C "$root" rev-parse --short HEAD); the two .qpk: $same"

if [ -n "$fast" ]; then
  times=()
  cp image.wud "$fast/image.wud"
  cat "$fast/image.wud" >/dev/null
  # Taking fresh pages for a tmpfs file is most of what writing one costs: the floor is the
  # warm read beside writing the .qpk's bytes into tmpfs.
  tmpfs_write="$(zero_bytes expand/image.qpk "$fast/copy.bin")"
  for ((round = 0; round < rounds; round++)); do
    measure "warm cat" 0 sh -c "cat '$fast/image.wud' >/dev/null"
    measure "tmpfs write of the .qpk's bytes" 0 sh -c "$tmpfs_write"; rm -f "$fast/copy.bin"
    measure "CPU floor" 0 sh -c "cat '$fast/image.wud' >/dev/null & $tmpfs_write; wait"; rm -f "$fast/copy.bin"
    for tool in $(revisions_in_round "$round"); do
      measure "$tool compress" 0 "${!tool}" "$fast/image.wud" -noverify; rm -f "$fast/image.qpk"
    done
  done
  rm -f "$fast/image.wud"
  heading "CPU path: warm input, output into tmpfs" "$rounds rounds"
  row "warm cat"; row "tmpfs write of the .qpk's bytes"; row "CPU floor"
  row "old compress" "warm cat"; row "new compress" "warm cat"
  row "old compress" "CPU floor"; row "new compress" "CPU floor"; row "new compress" "old compress"
fi

if [ "$cold_possible" = 1 ]; then
  times=()
  heading "Cold page cache (dropped before each command)" "$rounds rounds"
  cold_table image.wud expand/image.qpk "$rounds"
else
  printf '\nCold page cache: skipped (dropping the page cache needs root)\n'
fi

times=()
"$new" image.wud -noverify -record >/dev/null && rm image.qpk && mv image.txt record.txt
cat image.wud >/dev/null
for ((round = 0; round < rounds; round++)); do
  measure "new compress" 0 "$new" image.wud -noverify; rm -f image.qpk
  cp record.txt image.txt
  measure "new compress with the record" 0 "$new" image.wud -noverify; rm -f image.qpk image.txt
  measure "md5sum" 0 md5sum image.wud
done
heading "The dump's record checked while compressing, warm" "$rounds rounds"
row "md5sum"; row "new compress"; row "new compress with the record" "new compress" "md5sum"

peak() { /usr/bin/time -f '%M' -o peak.txt "$@" >/dev/null && cat peak.txt; }
printf '\nPeak resident memory, KiB\n  %-34s %9s %9s\n' command old new
printf '  %-34s %9s %9s\n' "compress+verify" "$(peak "$old" image.wud; rm -f image.qpk)" "$(peak "$new" image.wud; rm -f image.qpk)"
printf '  %-34s %9s %9s\n' "expand+verify" "$(peak "$old" expand/image.qpk; rm -f expand/image.wud)" \
  "$(peak "$new" expand/image.qpk; rm -f expand/image.wud)"

if [ "${BENCH_FULL_SIZE:-0}" = 1 ] && [ "$cold_possible" = 1 ]; then
  rm -rf image.wud record.txt expand
  mkdir -p expand
  # About 10 GB of unique blocks, the rest zeros, 0xFF and repeats, all written out.
  "$make_image" disc 25025314816 full.wud 5 --dense >/dev/null
  "$old" full.wud -noverify >/dev/null && mv full.qpk old.qpk
  "$new" full.wud -noverify >/dev/null && mv full.qpk expand/full.qpk
  if cmp -s old.qpk expand/full.qpk; then same="byte for byte the same"; else same="DIFFERENT"; fi
  rm old.qpk
  times=()
  heading "Full-size disc, cold ($(stat -c %s expand/full.qpk)-byte .qpk; the two .qpk: $same)" "1 round"
  cold_table full.wud expand/full.qpk 1
  drop_caches
  printf '  peak resident memory, KiB: compress+verify old %s, new %s\n' \
    "$(drop_caches; peak "$old" full.wud; rm -f full.qpk)" "$(drop_caches; peak "$new" full.wud; rm -f full.qpk)"
fi

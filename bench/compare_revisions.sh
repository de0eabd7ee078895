#!/usr/bin/env bash
# Times this tree's tarnwick against an earlier revision's on the same disc-like image, in one
# run, rounds interleaved and the revisions taking turns, each run beside its floor: the same
# reads and writes without the tool, measured in the same round right after the row's runs.
# Where a floor can be had more than one way (through the page cache or past it), each way is
# timed in every round and the floor is the way whose median is lowest; the table names it.
# Every ratio is the median of the per-round ratios. Prints a Markdown table, and each row's
# per-round ratios below it.
#
#   bench/compare_revisions.sh REVISION [ROUNDS]
#     ROUNDS                 rounds on the image of BENCH_SIZE (default 7: this machine's disk
#                            and memory swing by more than a row's margin within minutes)
#     ROUNDS 0               no rounds on the image of BENCH_SIZE: with BENCH_FULL_SIZE=1,
#                            the full-size rows alone
#     BENCH_DIR=DIR          scratch folder on the disk to measure (default /tmp)
#     BENCH_TMPFS=DIR        a tmpfs folder for the tmpfs rows (default /dev/shm; empty: skip)
#     BENCH_SIZE=SIZE        image size for make_test_image (default 4G)
#     BENCH_FULL_SIZE=1      also a full-size disc of real data (25,025,314,816 bytes, about
#                            60 GB of disk), cold
#     BENCH_FULL_ROUNDS=N    rounds of the full-size rows (default 1)
#
# Rows:
#   warm    the input in the page cache (as after a copy or a dump), output to the disk. Floor:
#           a warm cat of the input beside writing the output's bytes and syncing them, the
#           faster of writing through the page cache or past it (O_DIRECT).
#   cold    the page cache dropped before each command. Floor: the same, the fastest of
#           reading the input with cat (through the cache) or with O_DIRECT (past it), each
#           beside either way of writing.
#   tmpfs   input and output in tmpfs, the input in memory: the processor's work alone.
#   zstd    compress -noverify against zstd -1 -T0 followed by sync, same input (warm), same
#           output folder.
# A verified run reads its output back: its floor reads the bytes written once more after
# the sync, through the page cache or past it, where the tool reads them while it writes.
# The full-size rows add a second floor: the fastest way that leaves the page cache as the
# tool must, reading the input past it and writing the output past it or through it within
# the tool's bound (bench/cache_bounded_write.py, which reads back as it writes).
# The output's bytes: as many as the tool writes (the .qpk's length; for an expansion the
# blocks that are not holes), a megabyte at a time, as the tool writes them. After each run of
# the new revision the table notes how much of the input the page cache holds (fincore): all
# of it after a warm run, none after a cold one. It also notes each revision's peak resident
# memory, and whether both revisions write the same .qpk (cmp). Every command timed starts
# with as much memory as it may take just touched and freed (warm_memory, bench/timing.sh).
set -euo pipefail
shopt -s extglob
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base_revision="${1:?usage: compare_revisions.sh REVISION [ROUNDS]}"
rounds="${2:-7}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" bc time zstd util-linux
source "$root/bench/timing.sh"
[ -w /proc/sys/vm/drop_caches ] || { echo "the cold rows need root (/proc/sys/vm/drop_caches)" >&2; exit 1; }

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-compare.XXXXXX")"
fast=""
if [ -n "${BENCH_TMPFS-/dev/shm}" ] && [ -d "${BENCH_TMPFS:-/dev/shm}" ]; then
  fast="$(mktemp -d "${BENCH_TMPFS:-/dev/shm}/tarnwick-compare.XXXXXX")"
fi
cleanup() {
  remove_revision_source "$work"
  rm -rf "$work" ${fast:+"$fast"}
}
trap cleanup EXIT
build_both_revisions "$base_revision" "$work"
make_image="$work/new-build/make_test_image"

declare -A times=() cached=() peaks=()
# A file just removed is still being discarded on disks mounted with discard: a moment of
# quiet before every command, so that none pays for the one before it.
drop_caches() { sync; sleep 1; echo 3 > /proc/sys/vm/drop_caches; }
warm_up() { cat "$@" >/dev/null; sync; sleep 1; }
# Every command, the tool's and the floors', then starts with as much memory touched as it
# may take: the image's bytes and the .qpk's (set once the image is made).
memory_taken=0
prepare() {  # prepare TEMPERATURE FILE...
  if [ "$1" = cold ]; then drop_caches; else shift; warm_up "$@"; fi
  warm_memory "$memory_taken"
}
share_cached() {
  fincore --bytes --noheadings --output RES "$1" | awk -v size="$(stat -c %s "$1")" '{ printf "%.2f", $1 / size }'
}
# tool NAME REVISION TEMPERATURE INPUT OUTPUT [OPTION]: one run of REVISION's tarnwick.
tool() {
  local name="$1" revision="$2" temperature="$3" input="$4" output="$5"
  shift 5
  rm -f "$output"
  prepare "$temperature" "$input"
  local start end
  start="$(now)"
  /usr/bin/time -f '%M' -o "$work/peak" "$work/$revision-build/tarnwick" "$input" "$@" >/dev/null 2>&1 ||
    { echo "failed: $revision $input $*" >&2; exit 1; }
  end="$(now)"
  times[$name $revision]+="$(echo "$end - $start" | bc -l) "
  local peak
  peak="$(cat "$work/peak")"
  if [ -z "${peaks[$name $revision]-}" ] || ((peak > ${peaks[$name $revision]})); then peaks[$name $revision]="$peak"; fi
  [ "$revision" = new ] && cached[$name]+="$(share_cached "$input") "
  rm -f "$output"
}
write_zeros() {  # write_zeros BYTES FILE [OFLAG]
  echo "dd if=/dev/zero of='$2' bs=1M count=$1 iflag=count_bytes ${3:+oflag=$3} status=none && sync '$2'"
}
# floor NAME TEMPERATURE INPUT BYTES FOLDER [read-back] [bounded]: reading INPUT beside writing
# BYTES bytes into FOLDER and syncing them, each way of doing so timed: reading through the page
# cache (cat) or, cold, past it (O_DIRECT), and writing through the cache or, outside tmpfs,
# past it. With read-back the bytes written are then read again, as a verified run reads its
# output: through the cache or, outside tmpfs, past it. With bounded, also the writes of a
# program that keeps no more of them in the cache than the tool does (cache_bounded_write.py),
# reading each megabyte back as it writes. Each way's times are kept apart; the floor is the
# way with the lowest median (fastest_floor), so that the floor is not the luckiest of several
# draws in each round while the tool has one.
declare -A floor_ways=()
floor() {
  local name="$1" temperature="$2" input="$3" bytes="$4" out="$5/floor-out" read_back="${6-}" bounded="${7-}"
  local reads=("cat '$input' >/dev/null|cat") writes=("|cached write" "direct|direct write") backs=("|")
  [ "$temperature" = cold ] && reads+=("dd if='$input' of=/dev/null bs=4M iflag=direct status=none|direct read")
  [ -n "$read_back" ] && backs=(" && cat '$out' >/dev/null|, cat back"
                                " && dd if='$out' of=/dev/null bs=4M iflag=direct status=none|, direct read back")
  [ -n "$bounded" ] && writes+=("bounded|cache-bounded write")
  if [ "$(stat -f -c %T "$5")" = tmpfs ]; then
    writes=("|write")
    [ -n "$read_back" ] && backs=(" && cat '$out' >/dev/null|, cat back")
  fi
  local read write back way command
  for read in "${reads[@]}"; do
    for write in "${writes[@]}"; do
      for back in "${backs[@]}"; do
        if [ "${write%%|*}" = bounded ]; then
          # It reads back as it writes: one way, whatever the ways of reading back after; and
          # it is there to keep the cache as the tool must, which cat of the input does not.
          [ "$back" = "${backs[0]}" ] && [ "${read#*|}" = "direct read" ] || continue
          way="${read#*|}, ${write#*|}${read_back:+, read back as written}"
          command="python3 '$root/bench/cache_bounded_write.py' $bytes '$out' $read_back"
        else
          way="${read#*|}, ${write#*|}${back#*|}"
          command="$(write_zeros "$bytes" "$out" "${write%%|*}")${back%%|*}"
        fi
        [[ "${floor_ways[$name]-}" == *"[$way]"* ]] || floor_ways[$name]+="[$way]"
        rm -f "$out"
        prepare "$temperature" "$input"
        times[$name floor: $way]+="$(timed bash -c "${read%%|*} & $command; wait") "
      done
    done
  done
  rm -f "$out"
}
# fastest_floor NAME [PATTERN]: the key of NAME's way with the lowest median time, of the ways
# that match PATTERN if given; a reference's own key where it has one way only.
fastest_floor() {
  local ways="${floor_ways[$1]-}" best="$1 floor" best_time="" way time
  while [[ "$ways" == *"]"* ]]; do
    way="${ways%%]*}" way="${way#[}" ways="${ways#*]}"
    # shellcheck disable=SC2053  # PATTERN is a pattern
    [[ -z "${2-}" || "$way" == $2 ]] || continue
    time="$(median_of "$1 floor: $way")"
    if [ -z "$best_time" ] || (($(echo "$time < $best_time" | bc -l))); then best="$1 floor: $way" best_time="$time"; fi
  done
  echo "$best"
}
reference() {  # reference NAME COMMAND: a command that is not the tool, warm input
  local name="$1"
  shift
  times[$name floor]+="$(timed bash -c "$*") "
}
median_of() { printf '%s\n' ${times[$1]} | median; }
ratio() {  # ratio A B: the median over rounds of A divided by B in the same round
  local a=(${times[$1]}) b=(${times[$2]}) i
  for ((i = 0; i < ${#a[@]}; i++)); do echo "${a[$i]} / ${b[$i]}" | bc -l; done | median
}
round_ratios() {  # round_ratios A B: A divided by B in each round, in the rounds' order
  local a=(${times[$1]}) b=(${times[$2]}) i
  for ((i = 0; i < ${#a[@]}; i++)); do printf ' %.2f' "$(echo "${a[$i]} / ${b[$i]}" | bc -l)"; done
}
summary() {  # summary VALUES: "all", "none" or the shares seen
  local values=($1) all=1 none=1 value
  for value in "${values[@]}"; do
    [ "$value" = 1.00 ] || all=0
    [ "$value" = 0.00 ] || none=0
  done
  if ((all)); then echo all; elif ((none)); then echo none; else echo "${values[*]}"; fi
}
print_row() {  # print_row LABEL NAME FLOOR-NAME [WAY-PATTERN]
  local label="$1" name="$2" floor
  floor="$(fastest_floor "$3" "${4-}")"
  printf '| %s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | %.2f | %s | %s | %.1f / %.1f MB |\n' "$label" \
    "$(median_of "$name old")" "$(median_of "$name new")" "$(median_of "$floor")" \
    "$(ratio "$name new" "$name old")" "$(ratio "$name new" "$floor")" "$(ratio "$name old" "$floor")" \
    "${floor#*floor: }" "$(summary "${cached[$name]-}")" \
    "$(echo "${peaks[$name old]} / 1000" | bc -l)" "$(echo "${peaks[$name new]} / 1000" | bc -l)"
  by_round+=("- $label, new / floor by round:$(round_ratios "$name new" "$floor")")
}
# The rows' per-round ratios, after the table, to show how far they spread.
print_rounds() {
  printf '\n'
  printf '%s\n' "${by_round[@]}"
  by_round=()
}
by_round=()
table_heading() {
  printf '\n%s\n\n' "$1"
  echo "| run | old | new | floor | new / old | new / floor | old / floor | floor's way | input cached after (new) | peak memory old / new |"
  echo '|---|---|---|---|---|---|---|---|---|---|'
}
# The bytes an expansion writes: the blocks of the raw image that are not holes.
written_bytes() { "$work/new-build/tarnwick" "$1" -noverify >/dev/null; sync; echo "$(( $(stat -c '%b * %B' "$2") ))"; rm -f "$2"; }
# same_qpk IMAGE: whether both revisions compress IMAGE into the same bytes; leaves the new .qpk.
same_qpk() {
  local qpk="${1%.wud}.qpk"
  "$work/old-build/tarnwick" "$1" -noverify >/dev/null && mv "$qpk" "$qpk.old"
  "$work/new-build/tarnwick" "$1" -noverify >/dev/null
  if cmp -s "$qpk" "$qpk.old"; then echo "byte for byte the same"; else echo DIFFERENT; fi
  rm -f "$qpk.old"
}
revisions_in_round() { if (($1 % 2 == 0)); then echo old new; else echo new old; fi; }

cd "$work"
echo "Machine: $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB memory, $(df -T . | awk 'NR == 2 { print $2 }')" \
     "scratch; old: $(git -C "$root" rev-parse --short "$base_revision"), new: $(git -C "$root" rev-parse --short HEAD)."
if ((rounds > 0)); then
  "$make_image" disc "${BENCH_SIZE:-4G}" game.wud 1 --dense >/dev/null
  same="$(same_qpk game.wud)"
  mv game.qpk disc.qpk
  qpk_bytes="$(stat -c %s disc.qpk)"
  wud_bytes="$(written_bytes disc.qpk disc.wud)"
  memory_taken=$(($(stat -c %s game.wud) + qpk_bytes))
  if [ -n "$fast" ]; then cp game.wud disc.qpk "$fast/"; fi
  sleep 1  # the inputs' times lie well behind the runs' opens

  conversions=("compress|game.wud|game.qpk|" "compress -noverify|game.wud|game.qpk|-noverify"
               "expand|disc.qpk|disc.wud|" "expand -noverify|disc.qpk|disc.wud|-noverify")
  places=(warm cold)
  [ -n "$fast" ] && places+=(tmpfs)
  # Each row's floor is timed right after the row's runs of both revisions: the cost of the
  # machine's pages and of its disk changes within minutes, and a ratio compares a run with
  # its floor in the same minutes.
  for ((round = 0; round < rounds; round++)); do
    for place in "${places[@]}"; do
      folder="$work" temperature="$place"
      [ "$place" = tmpfs ] && folder="$fast" temperature=warm
      for conversion in "${conversions[@]}"; do
        IFS='|' read -r label input output option <<<"$conversion"
        for revision in $(revisions_in_round "$round"); do
          tool "$label, $place" "$revision" "$temperature" "$folder/$input" "$folder/$output" $option
        done
        bytes="$qpk_bytes"
        [ "$label" = "${label#compress}" ] && bytes="$wud_bytes"
        if [ -n "$option" ]; then
          floor "${label%% -noverify}, $place" "$temperature" "$folder/$input" "$bytes" "$folder"
          if [ "$label, $place" = "compress -noverify, warm" ]; then
            prepare warm game.wud
            reference zstd "zstd -1 -T0 -q -f game.wud -o game.zst && sync game.zst"
            rm -f game.zst
          fi
        else
          floor "$label, $place, read back" "$temperature" "$folder/$input" "$bytes" "$folder" read-back
        fi
      done
    done
  done

  echo "Image: $(stat -c %s game.wud) bytes, disc-like; .qpk $qpk_bytes bytes, the same from both revisions: $same."
  table_heading "Medians of $rounds rounds"
  for place in "${places[@]}"; do
    for conversion in "${conversions[@]}"; do
      IFS='|' read -r label _ _ option <<<"$conversion"
      against="${label%% -noverify}, $place"
      [ -z "$option" ] && against+=", read back"
      print_row "$label, $place" "$label, $place" "$against"
    done
  done
  printf '| compress -noverify, warm, against `zstd -1 -T0` + `sync` | | %.2f s | %.2f s | | %.2f | | | | |\n' \
    "$(median_of "compress -noverify, warm new")" "$(median_of "zstd floor")" \
    "$(ratio "compress -noverify, warm new" "zstd floor")"
  print_rounds
fi

if [ "${BENCH_FULL_SIZE:-0}" = 1 ]; then
  rm -f game.wud disc.qpk
  [ -n "$fast" ] && rm -f "$fast"/*
  times=() cached=() peaks=() floor_ways=()
  # About 10 GB of unique blocks, the rest zeros, 0xFF and repeats, all written out.
  "$make_image" disc 25025314816 full.wud 5 --dense >/dev/null
  same="$(same_qpk full.wud)"
  mv full.qpk disc.qpk
  qpk_bytes="$(stat -c %s disc.qpk)"
  memory_taken=$(($(stat -c %s full.wud) + qpk_bytes))
  wud_bytes="$(written_bytes disc.qpk disc.wud)"
  sleep 1
  full_rounds="${BENCH_FULL_ROUNDS:-1}"
  for ((round = 0; round < full_rounds; round++)); do
    for revision in $(revisions_in_round "$round"); do
      tool "compress, full size, cold" "$revision" cold full.wud full.qpk
    done
    floor "compress, full size, cold" cold full.wud "$qpk_bytes" "$work" read-back bounded
    for revision in $(revisions_in_round "$round"); do
      tool "expand, full size, cold" "$revision" cold disc.qpk disc.wud
    done
    floor "expand, full size, cold" cold disc.qpk "$wud_bytes" "$work" read-back bounded
  done
  table_heading "Full-size disc (25,025,314,816 bytes, $qpk_bytes-byte .qpk, the same from both revisions: $same), medians of $full_rounds rounds"
  # Beside each floor, the fastest that leaves the page cache as the tool must: the input read
  # past it, the output's bytes written and read back past it or kept within the tool's bound.
  # A cached write synced at the end holds the whole output in memory (12 GB for an expansion).
  within_bound="direct read, @(direct write, direct read back|cache-bounded write*)"
  for conversion in compress expand; do
    print_row "$conversion, full size, cold" "$conversion, full size, cold" "$conversion, full size, cold"
    print_row "$conversion, full size, cold, floor within the cache's bound" "$conversion, full size, cold" \
      "$conversion, full size, cold" "$within_bound"
  done
  print_rounds
fi

#!/usr/bin/env bash
# Times this tree's compression and expansion, verified and not, against an earlier
# revision's on one disc-like image on the disk: warm (the input in the page cache, as after
# a copy or a dump) and cold (the page cache dropped first), rounds interleaved and the
# revisions taking turns, beside the floor of the same reads and writes without the tool: the
# input read (cat, warm or cold; cold also dd past the cache, the faster counts) beside the
# output's bytes written and synced. After each cold and warm compression it notes how much
# of the input the page cache holds (it should hold none after a cold run, all after a warm).
#
#   bench/warm_and_cold.sh REVISION [ROUNDS]
#     BENCH_DIR=DIR    scratch folder on the disk to measure (default /tmp)
#     BENCH_SIZE=SIZE  image size for make_test_image (default 4G)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:?usage: warm_and_cold.sh REVISION [ROUNDS]}"
rounds="${2:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" bc util-linux
source "$root/bench/timing.sh"
[ -w /proc/sys/vm/drop_caches ] || { echo "cold runs need root (/proc/sys/vm/drop_caches)" >&2; exit 1; }

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-warm-cold.XXXXXX")"
cleanup() {
  remove_revision_source "$work"
  rm -rf "$work"
}
trap cleanup EXIT
build_both_revisions "$revision" "$work"
"$work/new-build/make_test_image" disc "${BENCH_SIZE:-4G}" "$work/game.wud" 1 --dense
"$work/new-build/tarnwick" "$work/game.wud" -noverify >/dev/null
mv "$work/game.qpk" "$work/disc.qpk"
cp "$work/disc.qpk" "$work/qpk-bytes"  # what a compression writes, for the floor
sleep 1  # the inputs' times lie well behind the runs' opens

declare -A times=()
declare -A cached=()
drop_caches() { sync; sleep 1; echo 3 > /proc/sys/vm/drop_caches; }
warm_up() { cat "$@" >/dev/null; sync; sleep 1; }
in_cache() { fincore --bytes --noheadings --output RES "$1" | awk -v size="$(stat -c %s "$1")" '{ printf "%.2f", $1 / size }'; }
# run NAME REVISION COLD INPUT OUTPUT [OPTION]
run() {
  local name="$1" revision="$2" binary="$work/$2-build/tarnwick" cold="$3" input="$work/$4" output="$work/$5"
  shift 5
  rm -f "$output"
  if [ "$cold" = 1 ]; then drop_caches; else warm_up "$input"; fi
  times[$name-$revision]+="$(timed "$binary" "$input" "$@") "
  cached[$name-$revision]+="$(in_cache "$input") "
  rm -f "$output"
}
# floor NAME COLD INPUT OUTPUT-BYTES: reading the input beside writing and syncing the bytes
# (which are in the cache, as a converter has them in memory). Cold, the input is read both
# through the cache and past it, and the faster counts.
floor() {
  local name="$1" cold="$2" input="$work/$3" bytes="$work/$4"
  local readers=("cat '$input' >/dev/null")
  [ "$cold" = 1 ] && readers+=("dd if='$input' of=/dev/null bs=4M iflag=direct status=none")
  local best="" reader
  for reader in "${readers[@]}"; do
    rm -f "$work/floor-out"
    if [ "$cold" = 1 ]; then
      drop_caches
      cat "$bytes" >/dev/null
    else
      warm_up "$input" "$bytes"
    fi
    local took
    took="$(timed bash -c "$reader & cat '$bytes' >'$work/floor-out' && sync '$work/floor-out'; wait")"
    if [ -z "$best" ] || (($(echo "$took < $best" | bc -l))); then best="$took"; fi
  done
  times[$name-floor]+="$best "
  rm -f "$work/floor-out"
}
rows=(compress compress-noverify expand expand-noverify)
for ((round = 0; round < rounds; round++)); do
  order="old new"
  ((round % 2)) && order="new old"
  for revision in $order; do
    for temperature in warm cold; do
      cold=0
      [ "$temperature" = cold ] && cold=1
      run "compress-$temperature" "$revision" "$cold" game.wud game.qpk
      run "compress-noverify-$temperature" "$revision" "$cold" game.wud game.qpk -noverify
      run "expand-$temperature" "$revision" "$cold" disc.qpk disc.wud
      run "expand-noverify-$temperature" "$revision" "$cold" disc.qpk disc.wud -noverify
    done
  done
  floor compress-warm 0 game.wud qpk-bytes
  floor expand-warm 0 disc.qpk game.wud
  floor compress-cold 1 game.wud qpk-bytes
  floor expand-cold 1 disc.qpk game.wud
done
median_of() { printf '%s\n' ${times[$1]} | median; }
# ratio A B: the median over rounds of A divided by B in the same round.
ratio() {
  local a=(${times[$1]}) b=(${times[$2]}) i values=""
  for ((i = 0; i < ${#a[@]}; i++)); do values+="$(echo "${a[$i]} / ${b[$i]}" | bc -l) "; done
  printf '%s\n' $values | median
}
printf '%-26s %7s %7s %7s %8s %9s %9s %s\n' run old new floor new/old new/floor old/floor "input cached after (new)"
for temperature in warm cold; do
  for row in "${rows[@]}"; do
    name="$row-$temperature"
    base="${row%-noverify}-$temperature"
    printf '%-26s %7.2f %7.2f %7.2f %8.3f %9.3f %9.3f %s\n' "$name" "$(median_of "$name-old")" "$(median_of "$name-new")" \
      "$(median_of "$base-floor")" "$(ratio "$name-new" "$name-old")" "$(ratio "$name-new" "$base-floor")" \
      "$(ratio "$name-old" "$base-floor")" "${cached[$name-new]}"
  done
done

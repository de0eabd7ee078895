#!/usr/bin/env bash
# Times this tree's verified compression and expansion against an earlier revision's on one
# disc-like image, cold (page cache dropped first) and warm (input cached), rounds interleaved
# and the revisions taking turns. Prints medians and the median of the per-round ratios.
#
#   bench/verified_runs.sh REVISION [ROUNDS]
#     BENCH_DIR=DIR    scratch folder on the disk to measure (default /tmp)
#     BENCH_SIZE=SIZE  image size for make_test_image (default 4G)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:?usage: verified_runs.sh REVISION [ROUNDS]}"
rounds="${2:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" bc
source "$root/bench/timing.sh"
[ -w /proc/sys/vm/drop_caches ] || { echo "cold runs need root (/proc/sys/vm/drop_caches)" >&2; exit 1; }

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-verified.XXXXXX")"
cleanup() {
  git -C "$root" worktree remove --force "$work/old-source" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
build() {  # build SOURCE FOLDER
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_TOOLS=ON >/dev/null
  cmake --build "$2" -j "$(nproc)" >/dev/null
}
git -C "$root" worktree add --detach "$work/old-source" "$revision" >/dev/null 2>&1
build "$work/old-source" "$work/old-build"
build "$root" "$work/new-build"
"$work/new-build/make_test_image" disc "${BENCH_SIZE:-4G}" "$work/game.wud" 1 --dense
"$work/new-build/tarnwick" "$work/game.wud" -noverify >/dev/null
mv "$work/game.qpk" "$work/disc.qpk"
sleep 1  # the inputs' times lie well behind the runs' opens

declare -A times=()
drop_caches() { sync; sleep 1; echo 3 > /proc/sys/vm/drop_caches; }
# run NAME REVISION COLD INPUT OUTPUT
run() {
  local name="$1" binary="$work/$2-build/tarnwick" cold="$3" input="$work/$4" output="$work/$5"
  rm -f "$output"
  if [ "$cold" = 1 ]; then drop_caches; else cat "$input" >/dev/null; sync; fi
  times[$name-$2]+="$(timed "$binary" "$input") "
  rm -f "$output"
}
for ((round = 0; round < rounds; round++)); do
  order="old new"
  ((round % 2)) && order="new old"
  for revision in $order; do
    run compress-warm "$revision" 0 game.wud game.qpk
    run compress-cold "$revision" 1 game.wud game.qpk
    run expand-warm "$revision" 0 disc.qpk disc.wud
    run expand-cold "$revision" 1 disc.qpk disc.wud
  done
done
median_of() { printf '%s\n' ${times[$1]} | median; }
printf '%-16s %8s %8s %8s\n' run old new new/old
for name in compress-warm compress-cold expand-warm expand-cold; do
  old=(${times[$name-old]}) new=(${times[$name-new]}) ratios=""
  for ((i = 0; i < ${#old[@]}; i++)); do ratios+="$(echo "${new[$i]} / ${old[$i]}" | bc -l) "; done
  printf '%-16s %8.2f %8.2f %8.3f\n' "$name" "$(median_of "$name-old")" "$(median_of "$name-new")" \
    "$(printf '%s\n' $ratios | median)"
done

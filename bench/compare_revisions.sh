#!/usr/bin/env bash
# Times this tree's tarnwick against an earlier revision's on the same disc-like image, in
# one run, warm and (as root) cold, rounds interleaved so both see the same disk. Prints the
# median of the per-round ratios new / old and each against cp+sync of the same image.
#
#   bench/compare_revisions.sh REVISION [ROUNDS]
#     BENCH_DIR=DIR    scratch folder (default /tmp)
#     BENCH_SIZE=SIZE  image size for make_test_image (default 4G)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:?usage: compare_revisions.sh REVISION [ROUNDS]}"
rounds="${2:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" bc

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-compare.XXXXXX")"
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
old="$work/old-build/tarnwick" new="$work/new-build/tarnwick"

cd "$work"
"$work/new-build/make_test_image" disc "${BENCH_SIZE:-4G}" image.wud >/dev/null
mkdir -p expand
"$new" image.wud -noverify >/dev/null
mv image.qpk expand/image.qpk
echo "Machine: $(nproc) cores; scratch on $(df -T . | awk 'NR == 2 { print $2 }'); image $(stat -c %s image.wud) bytes;" \
     "old: $(git -C "$root" rev-parse --short "$revision"), new: $(git -C "$root" rev-parse --short HEAD)"

source "$root/bench/timing.sh"
clean() { rm -f image.qpk expand/image.wud copy.bin; sync; }
cold_possible=0
[ -w /proc/sys/vm/drop_caches ] && cold_possible=1
prepare() {  # prepare COLD
  if [ "$1" = 1 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; else cat image.wud expand/image.qpk >/dev/null; fi
}

declare -A times=()
run_table() {  # run_table COLD
  local cold="$1" round tool
  times=()
  for ((round = 0; round < rounds; round++)); do
    prepare "$cold"; times[cp+sync]+="$(timed sh -c 'cp image.wud copy.bin && sync copy.bin') "; clean
    for tool in old new; do
      local binary="${!tool}"
      prepare "$cold"; times[$tool compress+verify]+="$(timed "$binary" image.wud) "; clean
      prepare "$cold"; times[$tool compress]+="$(timed "$binary" image.wud -noverify) "; clean
      prepare "$cold"; times[$tool expand+verify]+="$(timed "$binary" expand/image.qpk) "; clean
      prepare "$cold"; times[$tool expand]+="$(timed "$binary" expand/image.qpk -noverify) "; clean
    done
  done
}
ratio() {  # ratio A B: median of the per-round ratios A / B
  local a=(${times[$1]}) b=(${times[$2]}) i
  for ((i = 0; i < ${#a[@]}; i++)); do echo "${a[$i]} / ${b[$i]}" | bc -l; done | median
}
report() {
  printf '\n%s (%s rounds)\n  %-18s %10s %10s %12s %14s %14s\n' "$1" "$rounds" run "old s" "new s" "new / old" \
    "old / cp+sync" "new / cp+sync"
  local what
  for what in compress+verify compress expand+verify expand; do
    printf '  %-18s %10.3f %10.3f %12.3f %14.2f %14.2f\n' "$what" \
      "$(printf '%s\n' ${times[old $what]} | median)" "$(printf '%s\n' ${times[new $what]} | median)" \
      "$(ratio "new $what" "old $what")" "$(ratio "old $what" cp+sync)" "$(ratio "new $what" cp+sync)"
  done
}
run_table 0
report "Warm page cache"
if [ "$cold_possible" = 1 ]; then
  run_table 1
  report "Cold page cache (dropped before each command)"
else
  printf '\nCold page cache: skipped (dropping the page cache needs root)\n'
fi

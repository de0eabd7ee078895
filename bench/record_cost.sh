#!/usr/bin/env bash
# What checking the dump's record while compressing costs: a compression with game.txt beside
# the input against the slower of the same compression without it and md5sum of the input,
# all timed in each round, warm. Prints the median of the per-round ratios (the target is at
# most 1.1).
#   bench/record_cost.sh [SIZE] [ROUNDS]      SIZE as make_test_image takes it, default 4G
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/timing.sh"
size="${1:-4G}" rounds="${2:-5}"
build="$root/build"
build_for_benchmark tarnwick_cli
work="$(mktemp -d "${BENCH_DIR:-$root}/bench-record.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tool="$build/tarnwick"

"$build/make_test_image" disc "$size" "$work/game.wud" 23 --dense >/dev/null
"$tool" "$work/game.wud" -noverify -record >/dev/null
rm "$work/game.qpk"
mv "$work/game.txt" "$work/record.txt"
compress() { "$tool" "$work/game.wud" -noverify && rm "$work/game.qpk"; }
cat "$work/game.wud" >/dev/null

for _ in $(seq "$rounds"); do
  without="$(timed compress)"
  cp "$work/record.txt" "$work/game.txt"
  with="$(timed compress)"
  rm "$work/game.txt"
  md5="$(timed md5sum "$work/game.wud")"
  slower="$(echo "if ($without > $md5) $without else $md5" | bc -l)"
  echo "$with / $slower" | bc -l
  echo "round: with $with s, without $without s, md5sum $md5 s" >&2
done | median | xargs printf 'compression with the record / slower of (without, md5sum): %.2f\n'

#!/usr/bin/env bash
# How fast a program reads images through the library, as ratios against the same run's
# references: a .qpk read front to back in 1 MiB tarnwick_reads against cat of the raw image
# (the dump as it came, and the same disc as an expansion writes it, with holes), and eight
# threads reading random 64 KiB pieces of the .qpk against positioned reads of the raw image.
# Warm (page cache filled), and cold (page cache dropped before every timing; needs root).
#   bench/library_reads.sh [SIZE] [ROUNDS]      SIZE as make_test_image takes it, default 4G
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/timing.sh"
size="${1:-4G}" rounds="${2:-5}"
build="$root/build"
build_for_benchmark tarnwick_cli read_benchmark
work="$(mktemp -d "${BENCH_DIR:-$root}/bench-reads.XXXXXX")"
trap 'rm -rf "$work"' EXIT

make_disc_and_qpk "$work" "$size"
mkdir "$work/expanded"
cp "$work/game.qpk" "$work/expanded/"
"$build/tarnwick" "$work/expanded/game.qpk" -noverify >/dev/null
reader="$build/read_benchmark"
pieces=4000

cold_possible=0
if [ -w /proc/sys/vm/drop_caches ]; then cold_possible=1; fi


echo "image: $size disc-like, $(stat -c %s "$work/game.qpk") bytes as .qpk; $rounds rounds, median ratio"
for cold in 0 1; do
  if [ "$cold" = 1 ] && [ "$cold_possible" = 0 ]; then echo "cold: skipped (needs root)"; break; fi
  label=$([ "$cold" = 1 ] && echo cold || echo warm)
  if [ "$cold" = 0 ]; then cat "$work/game.wud" "$work/game.qpk" "$work/expanded/game.wud" >/dev/null; fi
  printf '%s  tarnwick_read 1 MiB, front to back / cat of the dump:       %.2f\n' "$label" \
    "$(median_ratio "$cold" "$reader" sequential "$work/game.qpk" -- cat "$work/game.wud")"
  printf '%s  tarnwick_read 1 MiB, front to back / cat of the expansion:  %.2f\n' "$label" \
    "$(median_ratio "$cold" "$reader" sequential "$work/game.qpk" -- cat "$work/expanded/game.wud")"
  printf '%s  8 threads x %d random 64 KiB: tarnwick_read / pread of the dump: %.2f\n' "$label" "$pieces" \
    "$(median_ratio "$cold" "$reader" random "$work/game.qpk" 8 "$pieces" -- "$reader" pread "$work/game.wud" 8 "$pieces")"
done

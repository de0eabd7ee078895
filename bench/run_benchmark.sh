#!/usr/bin/env bash
# Times tarnwick against cat, cp and zstd on the same generated images, in one run, warm page
# cache. Prints the median of each command and the median of its per-round ratio to cp.
#
#   bench/run_benchmark.sh [ROUNDS]        (BENCH_DIR picks the scratch folder, default /tmp)
#   BENCH_FULL_SIZE=1 also compresses a sparse full-size disc and reports its peak memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" zstd time bc

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target tarnwick_cli make_test_image >/dev/null
tool="$root/build-bench/tarnwick"
make_image="$root/build-bench/make_test_image"

work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnwick-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
# Runs a command with its output discarded and prints the seconds it took.
timed() {
  local start end
  start="$(now)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(now)"
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench NAME IMAGE: one table for one image.
bench() {
  local name="$1" image="$2"
  local -A times=()
  local commands=(cat cp "zstd -1" compress "compress+verify" decompress)
  mkdir -p expand
  rm -f "${image%.*}.qpk"
  "$tool" "$image" -noverify >/dev/null
  mv "${image%.*}.qpk" expand/image.qpk
  cat "$image" expand/image.qpk >/dev/null  # warm the page cache
  for ((round = 0; round < rounds; round++)); do
    times[cat]+="$(timed sh -c "cat '$image' >/dev/null") "
    times[cp]+="$(timed cp "$image" copy.bin) "
    rm -f copy.bin; sync
    times["zstd -1"]+="$(timed zstd -q -1 -T1 "$image" -o copy.zst) "
    rm -f copy.zst; sync
    times[compress]+="$(timed "$tool" "$image" -noverify) "
    rm -f "${image%.*}.qpk"; sync
    times["compress+verify"]+="$(timed "$tool" "$image") "
    rm -f "${image%.*}.qpk"; sync
    times[decompress]+="$(timed "$tool" expand/image.qpk -noverify) "
    rm -f expand/image.wud; sync
  done
  printf '\n%s (%s bytes, %s rounds)\n' "$name" "$(stat -c %s "$image")" "$rounds"
  printf '  %-16s %10s %12s\n' command "median s" "ratio to cp"
  local cps=(${times[cp]})
  for command in "${commands[@]}"; do
    local values=(${times[$command]})
    local ratios=()
    for ((i = 0; i < rounds; i++)); do ratios+=("$(echo "${values[$i]} / ${cps[$i]}" | bc -l)"); done
    printf '  %-16s %10.3f %12.2f\n' "$command" \
      "$(printf '%s\n' "${values[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)"
  done
  rm -rf expand
  echo "${times[compress]}" > "times-compress-$name"
}

"$make_image" disc 1G disc-1g.wud 1 --dense
"$make_image" disc 4G disc-4g.wud 2 --dense
"$make_image" random 1G unique-1g.wud 3
"$make_image" patterns 1G same-digest-1g.wud 4
sync  # the generated images are on disk before anything is timed

bench "disc-like 1 GiB" disc-1g.wud
bench "disc-like 4 GiB" disc-4g.wud
rm -f disc-1g.wud disc-4g.wud
bench "all-unique 1 GiB" unique-1g.wud
bench "same-digest 1 GiB (hostile)" same-digest-1g.wud

echo
echo "Scaling (median compress time ratios):"
m1="$(tr ' ' '\n' < "times-compress-disc-like 1 GiB" | grep . | median)"
m4="$(tr ' ' '\n' < "times-compress-disc-like 4 GiB" | grep . | median)"
mu="$(tr ' ' '\n' < "times-compress-all-unique 1 GiB" | grep . | median)"
mh="$(tr ' ' '\n' < "times-compress-same-digest 1 GiB (hostile)" | grep . | median)"
printf '  4 GiB / 1 GiB disc-like:        %.2f\n' "$(echo "$m4 / $m1" | bc -l)"
printf '  same-digest / all-unique 1 GiB: %.2f\n' "$(echo "$mh / $mu" | bc -l)"

if [ "${BENCH_FULL_SIZE:-0}" = 1 ]; then
  rm -f ./*.wud
  "$make_image" sparse-disc 25025314816 full.wud 5
  echo
  echo "Full-size sparse disc (25,025,314,816 bytes), compression with verification:"
  /usr/bin/time -f '  %e s, peak resident %M KiB' "$tool" full.wud >/dev/null
  mkdir -p expand && mv full.qpk expand/
  echo "  and expansion with verification:"
  /usr/bin/time -f '  %e s, peak resident %M KiB' "$tool" expand/full.qpk >/dev/null
  cmp full.wud expand/full.wud && echo "  round trip exact"
fi

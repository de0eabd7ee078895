# Sourced by the benchmarks: timing one command, and the median of numbers on standard input.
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
# Builds the optimised tree in build/ with the test-image generator and the given targets.
build_for_benchmark() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TOOLS=ON >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target make_test_image "$@" >/dev/null
}

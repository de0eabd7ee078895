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

#!/usr/bin/env bash
# How fast the Python package reads, as ratios against the same run's references: a .qpk read
# front to back in 1 MiB readinto calls against the C reader's 1 MiB tarnwick_reads
# (read_benchmark), as whole processes and from open to close as each times itself; against the
# same calls made bare in the same process (the package's own cost); and eight Python threads
# reading random pieces against one thread reading as many. Warm (the .qpk in the page cache)
# and cold (its pages dropped before each timing; the interpreter's and the programs' own files
# stay in memory, as they would for a script run again).
#   bench/python_reads.sh [SIZE] [ROUNDS]      SIZE as make_test_image takes it, default 4G
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/timing.sh"
size="${1:-4G}" rounds="${2:-5}"
build="$root/build"
build_for_benchmark tarnwick_cli read_benchmark
work="$(mktemp -d "${BENCH_DIR:-$root}/bench-python.XXXXXX")"
trap 'rm -rf "$work"' EXIT

make_disc_and_qpk "$work" "$size"
rm "$work/game.wud"
# The package as it is installed: a copy with its bytecode compiled once, not at every start.
cp -r "$root/python/tarnwick" "$work/"
unset PYTHONDONTWRITEBYTECODE
export TARNWICK_LIBRARY="$build/libtarnwick.so.2" PYTHONPATH="$work"
# Debian's interpreter, the one the package is for (a python3 earlier on the PATH may be a
# shim that takes longer to start than the reading it is timed beside).
interpreter=/usr/bin/python3
[ -x "$interpreter" ] || interpreter=python3
"$interpreter" -c 'import tarnwick'
python=("$interpreter" "$root/bench/python_reads.py")
image="$work/game.qpk"
# Pieces per thread: 2000 of 64 KiB, 250 of 1 MiB.
declare -A pieces=([64]=2000 [1024]=250)

# sequential_ratios COLD: the medians over the rounds of the Python reader's time over the C
# reader's, first as whole processes (the interpreter's start and the imports included), then
# from open to close as each reports it (the reading alone, each program loaded).
sequential_ratios() {
  local whole=() reads=()
  for _ in $(seq "$rounds"); do
    local start middle c_start end python_said c_said
    forget "$1"
    start="$(now)"; python_said="$("${python[@]}" sequential "$image")"; middle="$(now)"
    forget "$1"
    c_start="$(now)"; c_said="$("$build/read_benchmark" sequential "$image")"; end="$(now)"
    whole+=("$(echo "($middle - $start) / ($end - $c_start)" | bc -l)")
    reads+=("$(echo "${python_said#* } / ${c_said#* }" | bc -l)")
  done
  echo "$(printf '%s\n' "${whole[@]}" | median) $(printf '%s\n' "${reads[@]}" | median)"
}

echo "image: $size disc-like, $(stat -c %s "$image") bytes as .qpk; $rounds rounds, median ratio"
for cold in 0 "$image"; do
  label=$([ "$cold" = 0 ] && echo warm || echo cold)
  [ "$cold" = 0 ] && cat "$image" >/dev/null
  read -r whole reads < <(sequential_ratios "$cold")
  printf '%s  readinto 1 MiB front to back, Python / C, whole processes:   %.2f\n' "$label" "$whole"
  printf '%s  the same, open to close as each process times itself:       %.2f\n' "$label" "$reads"
  [ "$cold" = 0 ] && printf '%s  the same reads in one process, readinto / bare tarnwick_read: %s\n' "$label" \
    "$("${python[@]}" overhead "$image" "$rounds")"
  for piece in 64 1024; do
    count="${pieces[$piece]}"
    printf '%s  %5d random %4d KiB reads, 8 Python threads / 1 thread:     %.2f\n' "$label" "$((8 * count))" "$piece" \
      "$(median_ratio "$cold" "${python[@]}" random "$image" 8 "$count" "$piece" -- \
           "${python[@]}" random "$image" 1 "$((8 * count))" "$piece")"
  done
done

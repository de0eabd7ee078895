#!/usr/bin/env bash
# How fast the Python package reads, as ratios against the same run's references: a .qpk read
# front to back in 1 MiB readinto calls against the C reader's 1 MiB tarnwick_reads
# (read_benchmark), and eight Python threads reading random 64 KiB pieces against one thread
# reading as many (the GIL is let go during each read, so the eight share the work). Warm.
#   bench/python_reads.sh [SIZE] [ROUNDS]      SIZE as make_test_image takes it, default 4G
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/timing.sh"
size="${1:-4G}" rounds="${2:-5}"
build="$root/build"
build_for_benchmark tarnwick_cli read_benchmark
work="$(mktemp -d "${BENCH_DIR:-$root}/bench-python.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TARNWICK_LIBRARY="$build/libtarnwick.so.2" PYTHONPATH="$root/python" PYTHONDONTWRITEBYTECODE=1

"$build/make_test_image" disc "$size" "$work/game.wud" 17 --dense >/dev/null
"$build/tarnwick" "$work/game.wud" -noverify >/dev/null
rm "$work/game.wud"
cat "$work/game.qpk" >/dev/null
# Debian's interpreter, the one the package is for (a python3 earlier on the PATH may be a
# shim that takes longer to start than the reading it is timed beside).
interpreter=/usr/bin/python3
[ -x "$interpreter" ] || interpreter=python3
python=("$interpreter" "$root/bench/python_reads.py")
pieces=2000


echo "image: $size disc-like, $(stat -c %s "$work/game.qpk") bytes as .qpk; $rounds rounds, median ratio, warm"
printf 'readinto 1 MiB front to back, Python / C:                  %.2f\n' \
  "$(median_ratio 0 "${python[@]}" sequential "$work/game.qpk" -- "$build/read_benchmark" sequential "$work/game.qpk")"
printf '%d random 64 KiB reads, 8 Python threads / 1 Python thread: %.2f\n' "$((8 * pieces))" \
  "$(median_ratio 0 "${python[@]}" random "$work/game.qpk" 8 "$pieces" -- "${python[@]}" random "$work/game.qpk" 1 "$((8 * pieces))")"

#!/usr/bin/env bash
# Builds the fuzz configuration whole with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each target over its corpus and regressions, for
# SECONDS seconds of new inputs each (0, the default: the corpora only).
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-0}"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" clang
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTARNWICK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
for target in reader callback conversion record; do
  # The callback target takes the reader's inputs: the same files, opened through a callback.
  inputs="$target"
  [ "$target" = callback ] && inputs=reader
  scratch="$(mktemp -d)"
  cp "$root/fuzz/corpus/$inputs"/* "$scratch/"
  if [ -d "$root/fuzz/regressions/$inputs" ]; then cp -r "$root/fuzz/regressions/$inputs/." "$scratch/"; fi
  # The conversion target runs the command line in-process, which takes SIGALRM as a stop.
  extra=(-rss_limit_mb=4096)
  [ "$target" = conversion ] && extra+=(-timeout=0)
  if [ "$seconds" -gt 0 ]; then
    "$build/fuzz/${target}_fuzzer" "${extra[@]}" -max_total_time="$seconds" "$scratch"
  else
    "$build/fuzz/${target}_fuzzer" "${extra[@]}" -runs=0 "$scratch"
  fi
  rm -rf "$scratch"
done
echo "the fuzz configuration builds whole, and every target ran its corpus"

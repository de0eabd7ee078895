#!/usr/bin/env bash
# Builds the tool and runs every test through CTest: first the optimised build, then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows
# build, cross-compiled with MinGW-w64, with its suite under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}"
jobs="$(nproc)"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build-windows" -j "$jobs"
start_wine "$root/build-windows"
# Under load Wine now and then fails to start a test's process at all: the test then "fails"
# within milliseconds, printing nothing. One more try tells that apart from a real failure,
# which fails again.
ctest --test-dir "$root/build-windows" --output-on-failure -j "$jobs" --repeat until-pass:2

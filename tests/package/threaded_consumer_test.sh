#!/usr/bin/env bash
# Builds the library with ThreadSanitizer, installs it into a scratch prefix, and has eight
# threads of a C program read random 64 KiB pieces of one open image at once (a .qpk, then a
# sparse raw file), every piece compared with the raw image. A data race in the read path
# fails the test.
#   threaded_consumer_test.sh SOURCE_DIR PACKAGE_TEST_DIR TARNWICK MAKE_TEST_IMAGE
set -euo pipefail
source_dir="$1" here="$2" tool="$3" make_image="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

flags="-fsanitize=thread -g -O1"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=OFF \
  -DTARNWICK_BUILD_TOOLS=OFF -DTARNWICK_BUILD_MOUNT=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
# The whole build, not "--target tarnwick": under Ninja that name is also the tool's file.
cmake --build "$work/build" -j "$(nproc)" >/dev/null
for component in library development; do
  cmake --install "$work/build" --prefix "$work/prefix" --component "$component" >/dev/null
done
libdir="$(dirname "$(find "$work/prefix" -name 'libtarnwick.so.2' | head -n 1)")"

"$make_image" disc 6M "$work/game.wud" 9 >/dev/null
"$tool" "$work/game.wud" -noverify >/dev/null
cc -std=c99 -D_POSIX_C_SOURCE=200809L $flags -Wall -Wextra -Werror -I"$work/prefix/include" \
  -o "$work/threaded_consumer" "$here/threaded_consumer.c" -L"$libdir" -ltarnwick -pthread
# The sanitizer's runtime needs an address space without the kernel's widest randomisation.
run=()
if command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
# The raw file has holes: its reads share what the file system said of them.
for image in game.qpk game.wud; do
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" LD_LIBRARY_PATH="$libdir" \
    "${run[@]}" "$work/threaded_consumer" "$work/$image" "$work/game.wud"
done
